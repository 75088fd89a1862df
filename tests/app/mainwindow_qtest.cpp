/*
 * Drives the main window class TFormOrvanto under QtTest. Each test builds the window, mostly
 * beside a restore dialog it owns, then finds widgets and actions by object name. It checks
 * captions, sizes, fonts and visibility, and how actions switch cards or open the restore dialog.
 * Before every test, init() creates a fresh temporary installation, a local server with an empty
 * catalogue, and a settings file pointing at that server; cleanup() tears them down. The two
 * helpers wait out the start-up check and answer modal menus and dialogs from a timer, since a
 * modal loop blocks the test's own code until it closes.
 */
#include "app/mainwindow.h"
#include "app/restoredialog.h"
#include "app/workflow.h"
#include "support/modalanswer.h"
#include "support/nginxserver.h"
#include "support/programcopy.h"
#include "support/tempinstall.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

// Shows the window and waits until the check that its first showing starts has ended: the check
// runs inside one event, so once its log lines are there it is over.
void ShowAfterCheck(TFormOrvanto& window) {
    window.show();
    // QVERIFY inside this void helper returns only from the helper. A failure here marks the test
    // failed, but the caller goes on running.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // QTRY_VERIFY spins the event loop until the log has text, or until its default timeout fails
    // the test.
    auto* log = window.findChild<QPlainTextEdit*>("MemoLog");
    QTRY_VERIFY(!log->toPlainText().isEmpty());
}

// Whether `act` opens the restore dialog, through the menu it may pop up; the dialog is closed
// without a choice. The menu entry is clicked from a posted call, outside the timer, so that the
// timer still fires inside the dialog the click opens.
bool OpensRestoreDialog(const std::function<void()>& act) {
    // opened is set by the timer once a modal restore dialog is seen. chosen makes sure the menu
    // entry is clicked only once, although the timer fires every 20 ms while the menu stays open.
    bool opened = false;
    bool chosen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&opened, &chosen] {
        // Each tick looks first for an open popup menu, then for a modal restore dialog. A path
        // that opens the dialog with no menu in between only ever matches the second branch.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* entry : menu->actions())
                if (entry->objectName() == "ActionRipristina" && !std::exchange(chosen, true))
                    QMetaObject::invokeMethod(
                        menu,
                        [menu, entry] {
                            QTest::mouseClick(menu, Qt::LeftButton, {},
                                              menu->actionGeometry(entry).center());
                        },
                        Qt::QueuedConnection);
        } else if (auto* dialog =
                       qobject_cast<TFormRipristina*>(QApplication::activeModalWidget())) {
            opened = true;
            // Rejecting closes the dialog without a choice, so its modal loop ends and act() can
            // return.
            dialog->reject();
        }
    });
    // The timer starts before act() because act may enter a modal loop that only ends once the
    // timer's slot has closed it.
    poll.start(20);
    act();
    // qWaitFor spins events for up to 2000 ms. If the dialog was already seen and rejected inside
    // act(), opened is true and the wait ends at once.
    return QTest::qWaitFor([&opened] { return opened; }, 2000);
}

} // namespace

// Each private slot is a test run by QTEST_MAIN. init and cleanup wrap every one of them, so no
// two tests share an installation or a server.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // An update server whose catalogue is empty: the check leaves the checklist as it is.
    void init() {
        // The installation must come first: the server serves its site folder, and the settings
        // written last need the server's URL.
        Install = std::make_unique<TempInstallation>();
        Install->WriteFile("site/update.ini", "");
        Server = std::make_unique<NginxServer>(Install->Root() + "/site");
        // The settings file uses Windows line ends and names the database under [PRINCIPALE] and
        // the server under [ORVANTO]. infoCardFromSettings overwrites it with its own cases.
        Install->WriteSettings("[PRINCIPALE]\r\nDatabase=ARCHIVIO\r\n[ORVANTO]\r\nRemote url=" +
                               Server->BaseUrl().toUtf8() + "\r\n");
    }

    void cleanup() {
        // The server is stopped before the installation whose folder it serves is removed.
        Server.reset();
        Install.reset();
    }

    // Checks the window as built, without showing it. Equal minimum and maximum size means the
    // window cannot be resized.
    void windowLayout() {
        TFormRipristina dialog;
        TFormOrvanto window({}, &dialog);
        QCOMPARE(window.windowTitle(), QString("Orvanto"));
        QCOMPARE(window.height(), 373);
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QCOMPARE(window.font().pixelSize(), 16);

        auto* list = window.findChild<QTableWidget*>("ListViewVersioni");
        QVERIFY(list->showGrid());
        const QStringList captions = {"Componente", "Installato", "Disponibile", "Dimensione (KB)"};
        const int widths[] = {300, 100, 100, 130};
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(list->horizontalHeaderItem(column)->text(), captions[column]);
            QCOMPARE(list->columnWidth(column), widths[column]);
            // Only the first column, the component's name, is left-aligned. The bit is tested with
            // & so that any vertical flag in the header alignment does not fail it.
            const Qt::Alignment expected = column == 0 ? Qt::AlignLeft : Qt::AlignRight;
            QVERIFY(Qt::Alignment(list->horizontalHeaderItem(column)->textAlignment()) & expected);
        }
        QCOMPARE(window.findChild<QGroupBox*>("GroupBoxDownload")->title(), QString("Download"));
        QCOMPARE(window.findChild<QGroupBox*>("GroupBoxAggiornamento")->title(),
                 QString("Aggiornamento"));
        QCOMPARE(window.findChild<QGroupBox*>("GroupBoxDownload")->height(), 48);

        // icon says whether the action must carry a non-null icon.
        struct ActionFact {
            const char* name;
            QString caption;
            QString hint;
            bool icon;
        };
        const ActionFact actions[] = {
            {"ActionControlla", "&Controlla", "Verifica se sono disponibili nuovi aggiornamenti",
             true},
            {"ActionAggiorna", "&Aggiorna",
             "Scarica ed installa eventuali aggiornamenti di Velmora", true},
            {"ActionRipristina", "&Ripristina",
             "Ripristina la situazione del programma prima dell'ultimo aggiornamento effettuato.",
             true},
            {"ActionNovita", QString::fromUtf8("Novità"),
             QString::fromUtf8("Mostra tutte le novità introdotte nell'ultima versione (e non "
                               "solo) del programma"),
             true},
            {"ActionMostraTutto", "&Mostra tutto", "", false},
            {"ActionImpostazioni", QString::fromUtf8("\u2699"),
             "Mostra impostazioni e dettagli relativi all'ambiente da aggiornare", false},
            {"ActionBackToMain", QString::fromUtf8("\U0001F814 Indietro"),
             "Ritorna alla visualizzazione principale", false},
        };
        for (const ActionFact& fact : actions) {
            auto* action = window.findChild<QAction*>(fact.name);
            QVERIFY2(action != nullptr, fact.name);
            QCOMPARE(action->text(), fact.caption);
            QCOMPARE(action->statusTip(), fact.hint);
            QCOMPARE(!action->icon().isNull(), fact.icon);
        }
        QStringList popup;
        for (QAction* entry : window.findChild<QMenu*>("PopupMenu")->actions())
            popup.append(entry->isSeparator() ? "-" : entry->objectName());
        QCOMPARE(popup,
                 QStringList({"ActionControlla", "ActionAggiorna", "-", "ActionMostraTutto"}));
        auto* split = window.findChild<QToolButton*>("ButtonAggiorna");
        // In MenuButtonPopup mode the button's body and its arrow act separately. The arrow opens
        // the menu whose first entry must be restore.
        QCOMPARE(split->popupMode(), QToolButton::MenuButtonPopup);
        QCOMPARE(split->menu()->actions().value(0)->objectName(), QString("ActionRipristina"));
        QCOMPARE(split->width(), 120);
        QCOMPARE(window.findChild<QToolButton*>("BitBtnControlla")->width(), 100);
        QCOMPARE(window.findChild<QToolButton*>("ButtonNovita")->width(), 75);
        QCOMPARE(window.findChild<QToolButton*>("ButtonImpostazioni")->width(), 30);
    }

    // The four columns show whole, sizes of six digits included, with the checklist empty and
    // with every component listed while both progress groups take their room.
    void checklistColumnsShowWhole() {
        struct Case {
            QStringList components;
            bool progressShown;
        };
        // The empty list with hidden progress, and seven full rows with both progress groups
        // shown, the tightest layout.
        const Case cases[] = {
            {{}, false},
            {{"Orvanto", "Velmora", "7za", "Dbexpress", "Mappe", "Schema database", "Firebird"},
             true},
        };
        for (const Case& c : cases) {
            TFormRipristina dialog;
            TFormOrvanto window({}, &dialog);
            auto* list = window.findChild<QTableWidget*>("ListViewVersioni");
            // The start-up check is waited out before rows are appended, so its run cannot come
            // after them.
            ShowAfterCheck(window);
            for (const QString& component : c.components)
                window.Run().State().Checklist.append(
                    {component, {"3.11.0.0", "3.12.0.0", "123456"}, true});
            // After the state changes, ChecklistChanged is called so the table is refreshed from
            // it.
            window.ChecklistChanged();
            window.SetDownloadVisible(c.progressShown);
            window.SetUpdateVisible(c.progressShown);
            QTest::qWait(50); // the layout and the scroll bars settle

            // 630 is 300 + 100 + 100 + 130, the column widths windowLayout checks. The viewport
            // must hold them all side by side.
            QVERIFY(list->viewport()->width() >= 630);
            QVERIFY(!list->horizontalScrollBar()->isVisible());
            QVERIFY(!list->verticalScrollBar()->isVisible());
            // Every row's size cell must lie wholly inside the viewport, so a clipped last column
            // or a last row cut off both fail.
            for (int row = 0; row < list->rowCount(); ++row)
                QVERIFY(
                    list->viewport()->rect().contains(list->visualItemRect(list->item(row, 3))));
        }
    }

    // "Ripristina" stays a click away: in the update button's menu while the button shows, and on
    // a button of its own once nothing is proposed (as after an update) and the update button
    // hides. Alt+R opens it as well.
    void restoreReachableWithTheMouse() {
        struct Case {
            bool showAll;
            const char* button;
            bool arrow;
        };
        // Without show-all, the update button hides and restore sits on its own button, clicked in
        // the middle. With show-all, the update button shows and restore is reached through its
        // arrow.
        const Case cases[] = {
            {false, "ButtonRipristina", false},
            {true, "ButtonAggiorna", true},
        };
        for (const Case& c : cases) {
            TFormRipristina dialog;
            TFormOrvanto window({}, &dialog);
            ShowAfterCheck(window);
            if (c.showAll)
                window.findChild<QAction*>("ActionMostraTutto")->trigger();
            // With the empty catalogue nothing is proposed, so the update button shows only when
            // show-all is on.
            QCOMPARE(window.findChild<QToolButton*>("ButtonAggiorna")->isHidden(), !c.showAll);

            auto* button = window.findChild<QToolButton*>(c.button);
            QVERIFY2(button != nullptr, c.button);
            QVERIFY(button->isVisible());
            QVERIFY(button->isEnabled());
            // The arrow of a MenuButtonPopup button sits at its right edge. For example, a
            // 120-pixel button is clicked at x 114; a plain button is clicked at its centre.
            const QPoint at(c.arrow ? button->width() - 6 : button->width() / 2,
                            button->height() / 2);
            QVERIFY(
                OpensRestoreDialog([&] { QTest::keyClick(&window, Qt::Key_R, Qt::AltModifier); }));
            // When the click pops the menu rather than the dialog, OpensRestoreDialog clicks the
            // restore entry itself.
            QVERIFY(OpensRestoreDialog([&] { QTest::mouseClick(button, Qt::LeftButton, {}, at); }));
        }
    }

    // The right-click menus of the log and the text fields are Qt's own, in Italian.
    void contextMenusInItalian() {
        TFormRipristina dialog;
        TFormOrvanto window({}, &dialog);
        auto* log = window.findChild<QPlainTextEdit*>("MemoLog");
        auto* field = window.findChild<QLineEdit*>();
        QVERIFY(log && field);
        // createStandardContextMenu hands the menu to the caller, so each one is owned and deleted
        // here through unique_ptr.
        for (const std::unique_ptr<QMenu>& menu :
             {std::unique_ptr<QMenu>(log->createStandardContextMenu()),
              std::unique_ptr<QMenu>(field->createStandardContextMenu())}) {
            QStringList captions;
            for (const QAction* action : menu->actions())
                captions.append(action->text().remove('&').section('\t', 0, 0));
            QVERIFY2(captions.contains("Copia") && captions.contains("Seleziona tutto"),
                     qPrintable(captions.join(", ")));
            // An English caption alongside the Italian ones would mean part of the menu is still
            // untranslated.
            QVERIFY2(!captions.contains("Copy"), qPrintable(captions.join(", ")));
        }
    }

    // Questions read "Sì" and "No", default to No and write like the checklist.
    void questionsInItalian() {
        struct Case {
            QMessageBox::StandardButton answer;
            bool yes;
        };
        const Case cases[] = {{QMessageBox::Yes, true}, {QMessageBox::No, false}};
        for (const Case& c : cases) {
            TFormRipristina dialog;
            TFormOrvanto window({}, &dialog);
            // answer is set up before AskYesNo blocks in its box. The test then reads back what
            // was shown and pressed through it.
            ModalAnswer answer(c.answer);
            QCOMPARE(window.AskYesNo("Procedere?"), c.yes);
            QVERIFY(answer.Answered());
            QCOMPARE(answer.Text(), QString("Procedere?"));
            QCOMPARE(answer.Icon(), QMessageBox::Question);
            QCOMPARE(answer.ButtonText(QMessageBox::Yes), QString::fromUtf8("Sì"));
            QCOMPARE(answer.ButtonText(QMessageBox::No), QString("No"));
            // With No as default, pressing Enter in the box does not agree.
            QCOMPARE(answer.DefaultButton(), QMessageBox::No);
            QCOMPARE(answer.Font(), window.findChild<QTableWidget*>("ListViewVersioni")->font());
        }
    }

    // A notice and an error both show in the checklist's font; only the icon tells them apart.
    void messagesWriteLikeTheChecklist() {
        struct Case {
            std::function<void(TFormOrvanto&)> show;
            QMessageBox::Icon icon;
        };
        const Case cases[] = {
            {[](TFormOrvanto& window) { window.ShowMessage("Fatto.", MessageKind::Notice); },
             QMessageBox::Information},
            {[](TFormOrvanto& window) { window.ShowError("Fatto."); }, QMessageBox::Critical},
        };
        for (const Case& c : cases) {
            TFormRipristina dialog;
            TFormOrvanto window({}, &dialog);
            ModalAnswer answer(QMessageBox::Ok);
            c.show(window);
            QVERIFY(answer.Answered());
            QCOMPARE(answer.Text(), QString("Fatto."));
            QCOMPARE(answer.Icon(), c.icon);
            QCOMPARE(answer.Font(), window.findChild<QTableWidget*>("ListViewVersioni")->font());
        }
    }

    void restoreDialogWritesLikeTheChecklist() {
        TFormRipristina dialog;
        TFormOrvanto window({}, &dialog);
        // The dialog is handed to the window's constructor, and its backup tree must end up with
        // the checklist's font.
        QCOMPARE(dialog.findChild<QTreeWidget*>("ListViewBackup")->font(),
                 window.findChild<QTableWidget*>("ListViewVersioni")->font());
    }

    void infoCardFromSettings() {
        struct Case {
            QByteArray settings;
            bool serverVisible;
            QString label;
        };
        // With only a database name, the server field and its label hide and the label names that
        // database. With only a server name, both show the server and the label names a database
        // the settings do not give.
        const Case cases[] = {
            {"[PRINCIPALE]\nDatabase=ARCHIVIO\n", false,
             "Percorso archivio dati (database ARCHIVIO)"},
            {"[PRINCIPALE]\nDatabase server=srvdati\n", true,
             "Percorso archivio dati (database VELMORA)"},
        };
        for (const Case& c : cases) {
            // These cases use plain "\n" line ends, unlike init's "\r\n", so the settings must
            // read either way.
            Install->WriteSettings(c.settings +
                                   "[ORVANTO]\nRemote url=" + Server->BaseUrl().toUtf8() + "\n");
            TFormRipristina dialog;
            TFormOrvanto window({}, &dialog);
            QCOMPARE(!window.findChild<QLineEdit*>("EditServer")->isHidden(), c.serverVisible);
            QCOMPARE(!window.findChild<QLabel*>("LabelServer")->isHidden(), c.serverVisible);
            if (c.serverVisible)
                QCOMPARE(window.findChild<QLineEdit*>("EditServer")->text(), QString("srvdati"));
            QCOMPARE(window.findChild<QLabel*>("LabelArchivioPos")->text(), c.label);
            auto* url = window.findChild<QCheckBox*>("CheckBoxRemoteUrl");
            QCOMPARE(url->text(), Server->BaseUrl());
            QVERIFY(url->isChecked());
            // The remote URL box shows the configured address ticked but cannot be toggled from
            // the card.
            QVERIFY(!url->isEnabled());
            QCOMPARE(window.findChild<QLineEdit*>("EditIniPath")->text(),
                     Install->ProgramFolder() + "velmora.ini");
            QCOMPARE(window.findChild<QLineEdit*>("EditRunLog")->text(),
                     Install->ProgramFolder() + "Orvo/orvanto.log");
            // Before any check has run, the embedded box is partially checked.
            // cardSwitchesAndReset shows it fully checked after a check.
            QCOMPARE(window.findChild<QCheckBox*>("CheckBoxEmbedded")->checkState(),
                     Qt::PartiallyChecked);
            // Every field shows whole at the window's size: none is clipped by the card.
            window.show();
            window.findChild<QAction*>("ActionImpostazioni")->trigger();
            // Events are processed so the newly shown card is laid out before any geometry is
            // read.
            QCoreApplication::processEvents();
            auto* grid = window.findChild<QWidget*>("GridPanelInfo");
            // Only visible line edits and labels are checked. Each must lie inside the grid and be
            // at least as tall as its size hint, so a field squeezed shorter than its text fails
            // too.
            for (QWidget* field : grid->findChildren<QWidget*>()) {
                if (field->isHidden() ||
                    !(qobject_cast<QLineEdit*>(field) || qobject_cast<QLabel*>(field)))
                    continue;
                const QRect shown(field->mapTo(grid, QPoint(0, 0)), field->size());
                QVERIFY2(grid->rect().contains(shown) &&
                             field->height() >= field->sizeHint().height(),
                         qPrintable(field->objectName()));
            }
        }
    }

    void verboseSwitch() {
        struct Case {
            QStringList arguments;
            bool verbose;
        };
        // The cases pin which spellings count. A match in any position of the list is enough, as
        // with "first", "/V". A bare "v" or "verb", or "--fileversion", must not switch verbose
        // on.
        const Case cases[] = {
            {{}, false},
            {{"-V"}, true},
            {{"/v"}, true},
            {{"--verbose"}, true},
            {{"xverbosex"}, true},
            {{"/verbose:1"}, true},
            {{"-vx"}, true},
            {{"first", "/V"}, true},
            {{"--check", "--show-all"}, false},
            {{"v", "verb", "/x", "--fileversion"}, false},
        };
        for (const Case& c : cases)
            QCOMPARE(VerboseRequested(c.arguments), c.verbose);
    }

    void verboseShowsEachLineBeforeLogging() {
        TFormRipristina dialog;
        // With "-V" each line written to the log first shows in a box. The log then holds exactly
        // that line.
        TFormOrvanto window({"-V"}, &dialog);
        ModalAnswer answer(QMessageBox::Ok);
        window.Run().WriteLog("Inizio analisi ambiente");
        QVERIFY(answer.Answered());
        QCOMPARE(answer.Text(), QString("Inizio analisi ambiente"));
        QCOMPARE(window.findChild<QPlainTextEdit*>("MemoLog")->toPlainText(),
                 QString("Inizio analisi ambiente"));
    }

    void cardSwitchesAndReset() {
        TFormRipristina dialog;
        TFormOrvanto window({}, &dialog);
        auto* cards = window.findChild<QStackedWidget*>("CardPanelMain");
        QCOMPARE(cards->currentWidget()->objectName(), QString("CardMain"));
        window.findChild<QAction*>("ActionImpostazioni")->trigger();
        QCOMPARE(cards->currentWidget()->objectName(), QString("CardInfo"));
        window.findChild<QAction*>("ActionBackToMain")->trigger();
        QCOMPARE(cards->currentWidget()->objectName(), QString("CardMain"));

        window.findChild<QAction*>("ActionImpostazioni")->trigger();
        // ResetAndCheck goes back to the main card, hides the update button and both progress
        // groups, and empties the list. It runs the check, whose first log line is there by the
        // time the call returns.
        window.ResetAndCheck();
        QCOMPARE(cards->currentWidget()->objectName(), QString("CardMain"));
        QVERIFY(window.findChild<QToolButton*>("ButtonAggiorna")->isHidden());
        QVERIFY(window.findChild<QGroupBox*>("GroupBoxDownload")->isHidden());
        QVERIFY(window.findChild<QGroupBox*>("GroupBoxAggiornamento")->isHidden());
        QCOMPARE(window.findChild<QTableWidget*>("ListViewVersioni")->rowCount(), 0);
        // No server and no alias file: the program folder's "maindb.fdb", a path without ":".
        QCOMPARE(window.findChild<QCheckBox*>("CheckBoxEmbedded")->checkState(), Qt::Checked);
        QVERIFY(window.findChild<QPlainTextEdit*>("MemoLog")->toPlainText().startsWith(
            "Inizio analisi ambiente"));
    }

    void showAllStaysOn() {
        TFormRipristina dialog;
        TFormOrvanto window({}, &dialog);
        // ShowAll starts off, turns on from its action, and a fresh check leaves it on.
        QVERIFY(!window.Run().State().ShowAll);
        window.findChild<QAction*>("ActionMostraTutto")->trigger();
        QVERIFY(window.Run().State().ShowAll);
        window.findChild<QAction*>("ActionControlla")->trigger();
        QVERIFY(window.Run().State().ShowAll);
    }

    void missingSettingsFailsTheStart() {
        QFile::remove(Install->ProgramFolder() + "velmora.ini");
        // Without the settings file the constructor throws; QVERIFY_THROWS_EXCEPTION accepts any
        // type derived from std::exception.
        QVERIFY_THROWS_EXCEPTION(std::exception, TFormOrvanto({}, nullptr));
    }

private:
    // Recreated by init and released by cleanup around every test.
    std::unique_ptr<TempInstallation> Install;
    std::unique_ptr<NginxServer> Server;
};

// QTEST_MAIN creates the application object and runs every private slot. The .moc include is
// needed because this Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(MainWindowTest)
#include "mainwindow_qtest.moc"
