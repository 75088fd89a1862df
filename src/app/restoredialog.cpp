/*
 * Builds the modal dialog that lists the backup archives of a folder and gives back the one the
 * person picks. ChooseArchive stores the folder, centres the dialog on the primary screen and runs
 * it. Each time the dialog is shown, showEvent refills the list from ListBackupArchives with no
 * row selected. Ok and a double-click both go through Confirmed, which asks a Yes/No question
 * about the selected archive and drops the selection when it is refused. After exec returns, the
 * archive's name is read from whatever selection is left, so that selection is the answer.
 */
#include "app/restoredialog.h"

#include "app/questionbox.h"
#include "app/windowfont.h"
#include "core/translations.h"
#include "restore/backuplist.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>

namespace {

// Wide enough for an archive's name and moment in the windows' font.
constexpr int BackupColumnWidths[] = {240, 180};
// Fixed height of the list in pixels; the dialog's height is this plus the button row.
constexpr int ListHeight = 289;

} // namespace

TFormRipristina::TFormRipristina(QWidget* owner) : QDialog(owner) {
    UseItalianTranslations();
    setObjectName(QStringLiteral("FormRipristina"));
    setWindowTitle(QStringLiteral("Ripristina"));
    setFont(WindowFont());
    setModal(true);

    ListViewBackup = new QTreeWidget(this);
    ListViewBackup->setObjectName(QStringLiteral("ListViewBackup"));
    ListViewBackup->setColumnCount(2);
    ListViewBackup->setHeaderLabels({QStringLiteral("Archivio"), QStringLiteral("Data")});
    // Right-aligned like the moment cells that FormShow adds, so the header sits over its values.
    ListViewBackup->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    ListViewBackup->setColumnWidth(0, BackupColumnWidths[0]);
    ListViewBackup->setColumnWidth(1, BackupColumnWidths[1]);
    // Room for both columns beside a vertical scroll bar, which many archives bring.
    ListViewBackup->setFixedSize(BackupColumnWidths[0] + BackupColumnWidths[1] +
                                     2 * ListViewBackup->frameWidth() +
                                     style()->pixelMetric(QStyle::PM_ScrollBarExtent),
                                 ListHeight);
    // Rows are flat top-level items, so no branch decoration or expanding is wanted.
    ListViewBackup->setRootIsDecorated(false);
    ListViewBackup->setItemsExpandable(false);
    ListViewBackup->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewBackup->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewBackup->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewBackup->setAllColumnsShowFocus(true);
    // A double-click goes through the same confirmation as Ok, but a refusal leaves the dialog
    // open.
    connect(ListViewBackup, &QTreeWidget::itemDoubleClicked, this,
            &TFormRipristina::ListViewBackupDblClick);

    ButtonOk = new QPushButton(QStringLiteral("Ok"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setDefault(true);
    connect(ButtonOk, &QPushButton::clicked, this, &TFormRipristina::ButtonOkClick);

    ButtonAnnulla = new QPushButton(QStringLiteral("Annulla"), this);
    ButtonAnnulla->setObjectName(QStringLiteral("ButtonAnnulla"));
    // Without auto-default, Annulla does not become the default button when it takes focus, so
    // Enter keeps pressing Ok.
    ButtonAnnulla->setAutoDefault(false);
    connect(ButtonAnnulla, &QPushButton::clicked, this, &QDialog::reject);

    // The buttons at the bottom right, as large as their captions need; the dialog's size follows.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->setSpacing(16);
    buttons->addStretch();
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonAnnulla);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The dialog takes its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(ListViewBackup);
    layout->addLayout(buttons);
    // Settles the geometry now, so rect() is the real size when ChooseArchive centres the dialog
    // before the first show.
    layout->activate();

    setTabOrder(ListViewBackup, ButtonOk);
    setTabOrder(ButtonOk, ButtonAnnulla);
}

std::optional<QString> TFormRipristina::ChooseArchive(const QString& folder) {
    ArchiveFolder = folder;
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    const bool confirmed = exec() == QDialog::Accepted;
    // The selection is read after exec; accept is only reached when Confirmed found a row still
    // selected.
    const QList<QTreeWidgetItem*> selected = ListViewBackup->selectedItems();
    // Cancelling, Esc, closing the window or having no row selected all give no archive.
    if (!confirmed || selected.isEmpty())
        return std::nullopt;
    // The archive's name from column 0, not a full path.
    return selected.first()->text(0);
}

void TFormRipristina::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Refilling on every show makes the list match the folder's current contents, including after
    // ChooseArchive changed the folder.
    FormShow();
}

void TFormRipristina::FormShow() {
    ListViewBackup->clear();
    for (const BackupArchive& archive : ListBackupArchives(ArchiveFolder)) {
        auto* item = new QTreeWidgetItem(ListViewBackup,
                                         {archive.Name, FormatArchiveMoment(archive.Moment)});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Neither current nor selected, so Ok pressed before any click yields nothing.
    ListViewBackup->setCurrentItem(nullptr);
    ListViewBackup->clearSelection();
}

bool TFormRipristina::Confirmed() {
    const QList<QTreeWidgetItem*> selected = ListViewBackup->selectedItems();
    if (selected.isEmpty())
        return false;
    // On a refusal both the selection and the current item are cleared, so the check below returns
    // false.
    if (!AskQuestion(this, windowTitle(), RestoreQuestion(selected.first()->text(0)))) {
        ListViewBackup->clearSelection();
        ListViewBackup->setCurrentItem(nullptr);
    }
    // True only when a row was selected and the question was answered Yes.
    return !ListViewBackup->selectedItems().isEmpty();
}

void TFormRipristina::ListViewBackupDblClick() {
    if (Confirmed())
        accept();
}

void TFormRipristina::ButtonOkClick() {
    if (Confirmed())
        accept();
    else
        reject();
}
