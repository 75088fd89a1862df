#include "catalogue/versionresource.h"
#include "environment/lowlevel.h"
#include "support/demosite.h"
#include "support/fileserver.h"
#include "support/firebirdfixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

// The headless commands as a scheduled job runs them on the demo installation. Each run ends with
// the exit code that tells what became of it, with the reason that stopped it as the last thing on
// standard error and with its outcome at the end of the run log. The command line is read as a
// whole: options in any order, usage errors refused with 64 before anything else is done.

namespace {

const QStringList AsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
const QString AdministratorMessage =
    QStringLiteral("L'aggiornamento deve esser eseguito come amministratore");

// The entries of a run log without their time stamps; the lines of an entry are joined by '\n'.
QStringList LogEntries(const QByteArray& log) {
    QStringList entries;
    for (const QString& line : QString::fromUtf8(log).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("    ") && !entries.isEmpty())
            entries.last() += '\n' + line.mid(4);
        else
            entries.append(line.mid(QStringLiteral("yyyy-MM-dd HH:mm:ss +hh:mm ").size()));
    }
    return entries;
}

// Points the installation's settings at another update server.
void ServeFrom(const DemoSite& site, const QString& remoteUrl) {
    QByteArray settings = site.Read("velmora.ini");
    settings.replace(site.RemoteUrl().toUtf8(), remoteUrl.toUtf8());
    site.Write("velmora.ini", settings);
}

// Changes a line of the served catalogue after it was signed.
void TamperWithCatalogue(const DemoSite& site) {
    QFile catalogue(site.Folder() + "/site/velmora/update.ini");
    ASSERT_TRUE(catalogue.open(QIODevice::ReadWrite));
    QByteArray text = catalogue.readAll();
    ASSERT_TRUE(text.contains("Velmora=3.12.0"));
    text.replace("Velmora=3.12.0", "Velmora=3.12.9");
    ASSERT_TRUE(catalogue.seek(0) && catalogue.write(text) == text.size());
}

// Puts the newer Orvanto (it tells 1.7.2) into the release and announces it.
void PublishNewUpdater(const DemoSite& site) {
    QFile::remove(site.ReleaseFolder() + "Orvanto");
    ASSERT_TRUE(QFile::copy(ORVANTO_NEXT_EXECUTABLE, site.ReleaseFolder() + "Orvanto"));
    site.Republish({"Orvanto=1.7.2"});
}

// What a run may leave of the installation: every component updated, or all as before.
enum class Installation { AsBefore, Updated };

void ExpectInstallation(const DemoSite& site, Installation expected) {
    const bool updated = expected == Installation::Updated;
    EXPECT_TRUE(site.Read("Velmora.exe").startsWith(updated ? "Velmora 3.12.0" : "Velmora 3.11.0"));
    EXPECT_EQ(QueryValue(site.DatabaseFile(), SchemaStepSelect), QString(updated ? "206" : "205"));
    if (updated) {
        EXPECT_EQ(ReadVersionString(site.ProgramFolder() + "7za.exe", "FileVersion"),
                  QString("26.0.0.0"));
    }
    EXPECT_FALSE(QFile::exists(site.ProgramFolder() + "Orvo/aggiornamento-in-corso.ini"));
}

// Runs the program with a display (the offscreen platform); a window that opened is closed after
// the time limit and the exit code is then -1.
DemoSite::Result RunWithDisplay(const DemoSite& site, const QStringList& arguments,
                                int milliseconds) {
    QProcessEnvironment environment = site.RunEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(site.ProgramFolder() + "Orvanto", arguments);
    DemoSite::Result result;
    if (!process.waitForFinished(milliseconds)) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.ExitCode = process.exitCode();
    }
    result.Output = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.Errors = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// Holds the installation's lock, as a running Orvanto does, while the object lives: by a program
// of the program folder (a copy of flock), as a lock held by any other is no second instance.
class InstallationLock {
public:
    explicit InstallationLock(const DemoSite& site) {
        const QString path = site.ProgramFolder() + "Orvo/installazione.lock";
        const QString holder = site.ProgramFolder() + "flock";
        QFile::copy("/usr/bin/flock", holder);
        Holder.start(holder, {"-o", path, "cat"});
        for (int i = 0; i < 200 && QProcess::execute("flock", {"-n", path, "true"}) == 0; ++i)
            QThread::msleep(25);
    }
    ~InstallationLock() {
        Holder.kill();
        Holder.waitForFinished();
    }
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

private:
    QProcess Holder;
};

} // namespace

// One row per way a scheduled run can end. `Errors` is what standard error must end with (a
// regular expression; empty: nothing on standard error at all); `Outcome` is how the last "Esito"
// entry of the run log begins, before the exit code ends the log (empty: a run that may not write
// the log leaves it as it was).
TEST(HeadlessRuns, EachEndsWithItsCodeWithItsReasonLastAndWithItsOutcomeInTheLog) {
    struct Row {
        const char* Case;
        std::function<void(DemoSite&)> Arrange;
        QStringList Arguments;
        bool Unprivileged;
        int ExitCode;
        QString Errors;
        QString Outcome;
        Installation Left;
    };
    const QString failed = QStringLiteral("Esito: aggiornamento non riuscito");
    const QString updated = QStringLiteral("Esito: aggiornamento riuscito");
    const QString rightsReason = "(^|\n)" + AdministratorMessage +
                                 "\nFile di lavoro [^\n]*/Orvo/Copiare/update.ini: Permission "
                                 "denied\n$";
    const Row rows[] = {
        {"no write rights, update",
         [](DemoSite&) {},
         {"--update", "--quiet"},
         true,
         4,
         rightsReason,
         "",
         Installation::AsBefore},
        {"no write rights, check",
         [](DemoSite&) {},
         {"--check"},
         true,
         4,
         rightsReason,
         "",
         Installation::AsBefore},
        {"no write rights but to the run log",
         [](DemoSite& site) {
             site.Write("Orvo/orvanto.log", "");
             ASSERT_EQ(
                 site.Shell("chown 65534:65534 '" + site.ProgramFolder() + "Orvo/orvanto.log'")
                     .ExitCode,
                 0);
         },
         {"--update", "--quiet"},
         true,
         4,
         rightsReason,
         failed,
         Installation::AsBefore},
        {"rights to the work folder and the database, not to the program folder",
         [](DemoSite& site) {
             // The embedded engine of a run by that user needs a lock folder it may write.
             const QString locks = site.Folder() + "/firebird-lock-nobody";
             const DemoSite::Result given =
                 site.Shell("chmod o+x '" + site.Folder() + "' && mkdir -m 1777 '" + locks +
                            "' && chown -R 65534:65534 '" + site.ProgramFolder() + "Orvo' '" +
                            site.DatabaseFile() + "'");
             ASSERT_EQ(given.ExitCode, 0) << given.Errors.toStdString();
             site.Environment["FIREBIRD_LOCK"] = locks;
         },
         {"--update", "--quiet"},
         true,
         4,
         "(^|\n)" + AdministratorMessage +
             "\nSostituzione del file [^\n]*/Velmora/[^\n/]+: cartella [^\n]*/Velmora/: "
             "Permission denied\n$",
         failed,
         Installation::AsBefore},
        {"a catalogue changed after it was signed",
         [](DemoSite& site) { TamperWithCatalogue(site); },
         {"--update", "--quiet"},
         false,
         4,
         "^Errore: Il catalogo degli aggiornamenti non porta una firma valida del produttore "
         "[^\n]*\n$",
         failed,
         Installation::AsBefore},
        {"the server down",
         [](DemoSite& site) { ServeFrom(site, "http://127.0.0.1:9/velmora/"); },
         {"--update", "--quiet"},
         false,
         4,
         "^Errore: Richiesta HTTP http://127.0.0.1:9/velmora/update.ini: [^\n]+\nControllare "
         "in [^\n]+velmora.ini la voce \\[ORVANTO\\] \"Remote url\" [^\n]+\n$",
         failed,
         Installation::AsBefore},
        {"a package missing on the server",
         [](DemoSite& site) {
             ASSERT_TRUE(QFile::remove(site.Folder() + "/site/velmora/BlokCore.dll.7z"));
         },
         {"--update", "--quiet"},
         false,
         4,
         "(^|\n)Impossibile scaricare aggiornamenti\nRichiesta HTTP "
         "http://127.0.0.1:[0-9]+/velmora/"
         "BlokCore.dll.7z: risposta HTTP 404\n$",
         failed,
         Installation::AsBefore},
        {"a script that fails",
         [](DemoSite& site) { site.PublishFailingScript(); },
         {"--update", "--quiet"},
         false,
         4,
         "(^|\n)Impossibile applicare gli aggiornamenti\nScript modifiche206.sql: isql-fb "
         "terminato con codice 1: [^\n]*NON_ESISTE[^\n]*\n$",
         failed,
         Installation::AsBefore},
        {"success",
         [](DemoSite&) {},
         {"--update", "--quiet"},
         false,
         0,
         "",
         updated,
         Installation::Updated},
        {"success with a self-update",
         [](DemoSite& site) { PublishNewUpdater(site); },
         {"--update", "--quiet"},
         false,
         0,
         "",
         updated,
         Installation::Updated},
        {"success with a self-update, everything shown",
         [](DemoSite& site) { PublishNewUpdater(site); },
         {"--show-all", "--update", "--quiet"},
         false,
         0,
         "",
         updated,
         Installation::Updated},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        DemoSite site;
        row.Arrange(site);
        if (::testing::Test::HasFatalFailure())
            return;
        const QByteArray logBefore = site.Read("Orvo/orvanto.log");
        const DemoSite::Result run =
            site.Run(row.Arguments, row.Unprivileged ? AsNobody : QStringList());
        EXPECT_EQ(run.ExitCode, row.ExitCode) << run.Errors.toStdString();
        if (row.Errors.isEmpty()) {
            EXPECT_EQ(run.Errors.toStdString(), "");
        } else {
            EXPECT_TRUE(run.Errors.contains(QRegularExpression(row.Errors)))
                << "standard error:\n"
                << run.Errors.toStdString();
        }
        if (row.Arguments.contains("--quiet") && row.ExitCode == 0) {
            EXPECT_EQ(run.Output.toStdString(), "") << "--quiet prints nothing on success";
        }

        const QByteArray log = site.Read("Orvo/orvanto.log");
        if (row.Outcome.isEmpty()) {
            EXPECT_EQ(log, logBefore) << "a run without write rights leaves the log";
        } else {
            QStringList entries = LogEntries(log);
            EXPECT_EQ(entries.value(entries.size() - 1),
                      QStringLiteral("Fine, codice di uscita %1").arg(row.ExitCode))
                << log.toStdString();
            entries.removeIf([](const QString& entry) { return !entry.startsWith("Esito: "); });
            EXPECT_TRUE(entries.value(entries.size() - 1).startsWith(row.Outcome))
                << log.toStdString();
        }
        ExpectInstallation(site, row.Left);
    }
}

// A check over a slow link tells what it found, and what stopped it, in the same words and order
// whatever cannot be reached: the database, the update server or both. The catalogue travels while
// the installation is examined, which must not change what the person and the run log are told.
TEST(HeadlessRuns, ACheckTellsTheSameInTheSameOrderWhateverCannotBeReached) {
    // Standard output and the run log begin with the analysis; what follows it, by case.
    const QString analysis = "Inizio analisi ambiente\n"
                             "Percorso applicazione <demo>/Velmora/\n"
                             "Analisi file databases.conf\n"
                             "  Parsing 'VELMORA = <demo>/Velmora/velmora.fdb'\n"
                             "  DB individuato (<demo>/Velmora/velmora.fdb)\n"
                             "Identificazione cartella Firebird\n"
                             "  Individuata (<firebird>)\n"
                             "Identificazione tipo installazione\n"
                             "  Embedded\n"
                             "Identificazione comando ISQL\n"
                             "  Disponibile (/usr/bin/isql-fb)\n"
                             "Catalogo firmato, chiave <key>\n";
    const QString noDatabase =
        "Errore: I/O error during \"open\" operation for file \"<demo>/Velmora/velmora.fdb\"\n"
        "-Error while trying to open file\n"
        "-No such file or directory\n";
    const QString noServer =
        "Errore: Richiesta HTTP http://127.0.0.1:9/velmora/update.ini: Failed "
        "to connect to 127.0.0.1 port 9 after <n> ms: Couldn't connect to "
        "server\nControllare in <demo>/Velmora/velmora.ini la voce [ORVANTO] "
        "\"Remote url\" (ora 'http://127.0.0.1:9/velmora/'): a quell'indirizzo "
        "non risponde nessun server (nome, porta, rete o firewall).\n";
    struct Row {
        const char* Case;
        bool DatabaseReachable;
        bool ServerReachable;
        int ExitCode;
        QString Output;
        QString Errors;
        QString Log;
    };
    const Row rows[] = {
        {"everything reachable", true, true, 3,
         "Velmora\t3.11.0\t3.12.0\t2930\t1\n"
         "7za\t16.2.0.0\t26.0.0.0\t0\t1\n"
         "Schema database\t205\t206\t0\t1\n",
         "",
         "Controllo: Velmora installato 3.11.0, disponibile 3.12.0, 2930 KB, proposto\n"
         "Controllo: 7za installato 16.2.0.0, disponibile 26.0.0.0, 0 KB, proposto\n"
         "Controllo: Schema database installato 205, disponibile 206, 0 KB, proposto\n"},
        {"the database unreachable", false, true, 4, "", noDatabase, noDatabase},
        {"the update server unreachable", true, false, 4, "", noServer, noServer},
        {"both unreachable", false, false, 4, "", noServer, noServer},
    };
    DemoSite site;
    const FileServer slow(site.Folder() + "/site", {200});
    const QString database = site.DatabaseFile();
    const QByteArray settings = site.Read("velmora.ini");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        ServeFrom(site, row.ServerReachable ? slow.BaseUrl() + "velmora/"
                                            : QStringLiteral("http://127.0.0.1:9/velmora/"));
        if (!row.DatabaseReachable) {
            ASSERT_TRUE(QFile::rename(database, database + ".away"));
        }
        const qsizetype logged = LogEntries(site.Read("Orvo/orvanto.log")).size();
        const DemoSite::Result run = site.Run({"--check"});
        if (!row.DatabaseReachable) {
            ASSERT_TRUE(QFile::rename(database + ".away", database));
        }
        site.Write("velmora.ini", settings);

        const QString told =
            QStringLiteral("exit code %1\n--- output\n%2--- errors\n%3--- log\n%4\n")
                .arg(run.ExitCode)
                .arg(run.Output, run.Errors,
                     LogEntries(site.Read("Orvo/orvanto.log")).mid(logged).join('\n'))
                .replace(site.Folder(), "<demo>")
                .replace(GetFirebirdFolder(), "<firebird>")
                .replace(QRegularExpression("chiave [0-9A-F]{16}\n"), "chiave <key>\n")
                .replace(QRegularExpression("after \\d+ ms"), "after <n> ms");
        const QString expected =
            QStringLiteral(
                "exit code %1\n--- output\n%2%3--- errors\n%4--- log\n"
                "Avvio di Orvanto 1.7.1, riga di comando: <demo>/Velmora/Orvanto --check\n"
                "%2%5Fine, codice di uscita %1\n")
                .arg(row.ExitCode)
                .arg(analysis, row.Output, row.Errors, row.Log);
        EXPECT_EQ(told.toStdString(), expected.toStdString());
    }
}

// The check that follows a successful update asks only whether the catalogue changed: the server
// answers "not modified" and the bytes verified at the start are read again, under a signature
// fetched anew.
TEST(HeadlessRuns, TheCheckAfterAnUpdateFetchesTheCatalogueOnlyWhenItChanged) {
    DemoSite site;
    const FileServer server(site.Folder() + "/site", {});
    ServeFrom(site, server.BaseUrl() + "velmora/");
    const DemoSite::Result run = site.Run({"--update", "--quiet"});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    ExpectInstallation(site, Installation::Updated);
    QStringList catalogue = server.Requests();
    catalogue.removeIf([](const QString& request) { return !request.contains("/update.ini"); });
    catalogue.sort();
    EXPECT_EQ(catalogue.join('\n').toStdString(), "GET /velmora/update.ini - 200\n"
                                                  "GET /velmora/update.ini - 304\n"
                                                  "GET /velmora/update.ini.minisig - 200\n"
                                                  "GET /velmora/update.ini.minisig - 200");
}

// The run log of a failed update: the check that runs again after the failure is marked as such,
// and the message and outcome of the failure come after it on standard error and in the log.
TEST(HeadlessRuns, TheFailureThatStoppedTheUpdateIsSaidLast) {
    DemoSite site;
    ASSERT_TRUE(QFile::remove(site.Folder() + "/site/velmora/BlokCore.dll.7z"));
    const DemoSite::Result run = site.Run({"--update"});
    EXPECT_EQ(run.ExitCode, 4);
    const QStringList errors = run.Errors.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(errors.size(), 2) << run.Errors.toStdString();
    EXPECT_EQ(errors[errors.size() - 2], "Impossibile scaricare aggiornamenti")
        << run.Errors.toStdString();
    EXPECT_EQ(errors.count("Impossibile scaricare aggiornamenti"), 1);

    const QStringList entries = LogEntries(site.Read("Orvo/orvanto.log"));
    const qsizetype failure = entries.indexOf("Messaggio: Impossibile scaricare aggiornamenti");
    const qsizetype recheck = entries.indexOf("Controllo dopo l'aggiornamento non riuscito");
    ASSERT_GE(failure, 0) << entries.join('\n').toStdString();
    EXPECT_GT(recheck, failure) << entries.join('\n').toStdString();
    EXPECT_EQ(entries.mid(entries.size() - 2),
              QStringList({"Esito: aggiornamento non riuscito", "Fine, codice di uscita 4"}));
}

// The new executable that a self-update starts goes on with the same command and options.
TEST(HeadlessRuns, ASelfUpdateGoesOnWithTheSameCommand) {
    DemoSite site;
    PublishNewUpdater(site);
    const DemoSite::Result check = site.Run({"--check"});
    EXPECT_EQ(check.ExitCode, 3);
    EXPECT_TRUE(check.Output.contains("Orvanto\t1.7.1\t1.7.2\t")) << check.Output.toStdString();
    EXPECT_FALSE(check.Output.contains("Velmora\t")) << "the updater comes first, alone";

    const DemoSite::Result update = site.Run({"--quiet", "--update"});
    EXPECT_EQ(update.ExitCode, 0) << update.Errors.toStdString();
    EXPECT_EQ((update.Output + update.Errors).toStdString(), "");
    ExpectInstallation(site, Installation::Updated);
    EXPECT_EQ(site.Run({"--version"}).Output, "1.7.2\n");
    const QStringList entries = LogEntries(site.Read("Orvo/orvanto.log"));
    const qsizetype restart =
        entries.indexOf("Esito: aggiornamento riuscito, si avvia Orvanto 1.7.2");
    ASSERT_GE(restart, 0) << entries.join('\n').toStdString();
    EXPECT_EQ(entries.value(restart + 1),
              "Avvio di Orvanto 1.7.2, riga di comando: Orvanto --quiet --update");
    EXPECT_EQ(site.Run({"--check"}).ExitCode, 0) << "nothing left to update";
}

// The parser's answers that need no installation, no guard and no log: given beside a running
// Orvanto (its lock held), with the settings file gone.
TEST(CommandLine, HelpVersionAndUsageErrorsAnswerAtOnce) {
    struct Row {
        const char* Case;
        QStringList Arguments;
        int ExitCode;
        QString Output;
        QString Errors;
    };
    const QString usage = QStringLiteral("^Orvanto: %1\nOrvanto --help elenca i comandi.\n$");
    const Row rows[] = {
        {"--help", {"--help"}, 0, "^Uso: Orvanto ", "^$"},
        {"-h", {"-h"}, 0, "^Uso: Orvanto ", "^$"},
        {"--version", {"--version"}, 0, "^1\\.7\\.1\n$", "^$"},
        {"--fileversion FILE", {"--fileversion", "@/7za.exe"}, 0, "^16\\.2\\.0\\.0\n$", "^$"},
        {"an unknown option",
         {"--check", "--bogus"},
         64,
         "^$",
         usage.arg("opzione sconosciuta: --bogus")},
        {"a misspelt command beside a command",
         {"--chek", "--update"},
         64,
         "^$",
         usage.arg("opzione sconosciuta: --chek")},
        {"an unknown short option",
         {"-x", "--update"},
         64,
         "^$",
         usage.arg("opzione sconosciuta: -x")},
        {"two commands",
         {"--check", "--update"},
         64,
         "^$",
         usage.arg("un comando alla volta: --check, --update")},
        {"--restore without a name",
         {"--restore"},
         64,
         "^$",
         usage.arg("--restore vuole il nome dell'archivio")},
        {"--restore followed by an option",
         {"--restore", "--yes"},
         64,
         "^$",
         usage.arg("--restore vuole il nome dell'archivio")},
        {"a bare --fileversion",
         {"--fileversion"},
         64,
         "^$",
         usage.arg("--fileversion vuole il percorso del file")},
        // Without a command the window starts, whatever else the line holds; here it finds
        // the installation's lock held.
        {"arguments without a command",
         {"--quiet", "foo", "-vx"},
         1,
         "^$",
         "^Un'altra copia di Orvanto è già in esecuzione"},
        {"--yes without --restore",
         {"--yes", "--check"},
         64,
         "^$",
         usage.arg("--yes vale solo con --restore")},
        {"a stray argument",
         {"--check", "tutto"},
         64,
         "^$",
         usage.arg("argomento inatteso: tutto")},
        {"a value given to a switch",
         {"--check=1"},
         64,
         "^$",
         usage.arg("--check non vuole un valore")},
    };
    DemoSite site;
    const QByteArray settings = site.Read("velmora.ini");
    ASSERT_TRUE(QFile::remove(site.ProgramFolder() + "velmora.ini"));
    const QByteArray log = site.Read("Orvo/orvanto.log");
    {
        const InstallationLock lock(site);
        EXPECT_EQ(site.Run({"--check"}).ExitCode, 1) << "the lock is held";
        for (const Row& row : rows) {
            SCOPED_TRACE(row.Case);
            QStringList arguments = row.Arguments;
            arguments.replaceInStrings("@/", site.ProgramFolder());
            const DemoSite::Result run = site.Run(arguments);
            EXPECT_EQ(run.ExitCode, row.ExitCode) << run.Errors.toStdString();
            EXPECT_TRUE(run.Output.contains(QRegularExpression(row.Output)))
                << run.Output.toStdString();
            EXPECT_TRUE(run.Errors.contains(QRegularExpression(row.Errors)))
                << run.Errors.toStdString();
        }
    }
    EXPECT_EQ(site.Read("Orvo/orvanto.log"), log) << "nothing logged";

    // Without a command and without a display there is no window to open (the environment of the
    // runs has no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM).
    const DemoSite::Result bare = site.Run({});
    EXPECT_EQ(bare.ExitCode, 2);
    EXPECT_EQ(bare.Errors.toStdString(), "Orvanto: nessuno schermo disponibile per la finestra.\n"
                                         "Senza finestra: Orvanto --help elenca i comandi.\n");
    site.Write("velmora.ini", settings);
}

// Commands with their options in any order, with and without a display: a headless command never
// opens the window.
TEST(CommandLine, OptionsInAnyOrderRunTheirCommandWithoutTheWindow) {
    DemoSite site;
    const struct {
        const char* Case;
        QStringList Arguments;
        int ExitCode;
        QString Output;
    } checks[] = {
        {"--check --show-all", {"--check", "--show-all"}, 3, "\nMappe\t1.0.2210.55\t1.0.2210.55\t"},
        {"--show-all --check", {"--show-all", "--check"}, 3, "\nMappe\t1.0.2210.55\t1.0.2210.55\t"},
        {"--quiet --check", {"--quiet", "--check"}, 3, "^Velmora\t3.11.0\t3.12.0\t"},
        {"--check with the old verbose switch", {"--check", "/v"}, 3, "^Inizio analisi ambiente\n"},
    };
    for (const auto& row : checks) {
        SCOPED_TRACE(row.Case);
        const DemoSite::Result run = site.Run(row.Arguments);
        EXPECT_EQ(run.ExitCode, row.ExitCode) << run.Errors.toStdString();
        EXPECT_TRUE(run.Output.contains(QRegularExpression(row.Output)))
            << run.Output.toStdString();
        const DemoSite::Result shown = RunWithDisplay(site, row.Arguments, 120000);
        EXPECT_EQ(shown.ExitCode, row.ExitCode) << "with a display: " << shown.Errors.toStdString();
    }
    const DemoSite::Result list = RunWithDisplay(site, {"--list-backups", "--quiet"}, 120000);
    EXPECT_EQ(list.ExitCode, 0) << list.Errors.toStdString();

    const DemoSite::Result update = RunWithDisplay(site, {"--quiet", "--update"}, 120000);
    EXPECT_EQ(update.ExitCode, 0) << update.Errors.toStdString();
    EXPECT_EQ((update.Output + update.Errors).toStdString(), "");
    ExpectInstallation(site, Installation::Updated);

    const QString archive = site.Run({"--list-backups"}).Output.section('\t', 0, 0);
    ASSERT_TRUE(archive.endsWith(".7z"));
    const DemoSite::Result restore = site.Run({"--yes", "--restore", archive});
    EXPECT_EQ(restore.ExitCode, 0) << restore.Errors.toStdString();
    EXPECT_TRUE(site.Read("Velmora.exe").startsWith("Velmora 3.11.0"));
    const DemoSite::Result named = site.Run({"--restore=" + archive});
    EXPECT_EQ(named.ExitCode, 5) << "not confirmed: " << named.Errors.toStdString();
}

// A catalogue (signed by its maker, or by whoever holds the key) whose version text holds escape
// sequences and a tab: the terminal, the log and the check's tab-separated columns get them
// escaped, never as they are.
TEST(HeadlessRuns, ControlCharactersFromTheCatalogueReachTheTerminalAndTheLogEscaped) {
    DemoSite site;
    const QString catalogue = site.Folder() + "/site/velmora/update.ini";
    QByteArray text;
    {
        QFile file(catalogue);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        text = file.readAll();
    }
    ASSERT_TRUE(text.contains("Velmora=3.12.0\r\n"));
    text.replace("Velmora=3.12.0\r\n", "Velmora=3.12.0\x1b[2J\x1b]0:titolo\x07\tX\x7f\r\n");
    {
        QFile file(catalogue);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    }
    ASSERT_EQ(site.Shell("minisign -S -s '" + site.Folder() + "/chiave/minisign.key' -m '" +
                         catalogue + "' -x '" + catalogue + ".minisig'")
                  .ExitCode,
              0);

    const DemoSite::Result run = site.Run({"--check"});
    const QString shown = "3.12.0\\x1B[2J\\x1B]0:titolo\\x07\\x09X\\x7F";
    EXPECT_TRUE(run.Output.contains("\nVelmora\t3.11.0\t" + shown + "\t2930\t1\n"))
        << run.Output.toStdString();
    const QStringList lines = run.Output.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    for (const QString& row : lines.mid(lines.size() - 3))
        EXPECT_EQ(row.count('\t'), 4) << row.toStdString();
    const QString log = QString::fromUtf8(site.Read("Orvo/orvanto.log"));
    EXPECT_TRUE(log.contains("Controllo: Velmora installato 3.11.0, disponibile " + shown + ","))
        << log.toStdString();
    for (const QString& told : {run.Output, run.Errors, log}) {
        EXPECT_FALSE(told.contains(QChar(0x1b)) || told.contains(QChar(0x7f)) ||
                     told.contains(QChar(7)))
            << told.toStdString();
    }
}

// With --quiet the archiver's own output never reaches the terminal: a damaged archive is told in
// Orvanto's words alone.
TEST(QuietRuns, ADamagedArchiveIsToldInOrvantosWordsAlone) {
    DemoSite site;
    QDir().mkpath(site.ProgramFolder() + "Orvo/Backup");
    site.Write("Orvo/Backup/261201_101500.7z", "7z\xbc\xaf\x27\x1c damaged");
    const DemoSite::Result run = site.Run({"--restore", "261201_101500.7z", "--yes", "--quiet"});
    EXPECT_EQ(run.ExitCode, 4) << run.Errors.toStdString();
    EXPECT_EQ(run.Output.toStdString(), "");
    // The question and its answer, the message and its reason: each line Orvanto's own.
    const QStringList lines = run.Errors.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << run.Errors.toStdString();
    EXPECT_TRUE(lines[0].startsWith("Ripristinare l'archivio")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("Errore: L'archivio ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains("non si può elencare (7za terminato con codice 2: ERROR: "))
        << lines[2].toStdString();
}

// --json: one JSON object on standard output, the exit codes unchanged; every run leaves its
// status in Orvo/stato.json for monitoring agents, and the run log's times carry their UTC offset.
TEST(MachineReadableRuns, AnswerInJsonAndLeaveTheirStatus) {
    DemoSite site;
    site.PublishFailingScript();
    const QRegularExpression isoTime(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));
    const auto parsed = [](const QByteArray& text) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
        return document.object();
    };
    const auto status = [&] {
        return parsed(site.Read("Orvo/stato.json"));
    };

    const DemoSite::Result check = site.Run({"--check", "--json"});
    EXPECT_EQ(check.ExitCode, 3) << check.Errors.toStdString();
    const QJsonObject checked = parsed(check.Output.toUtf8());
    EXPECT_EQ(checked["command"].toString(), "check");
    EXPECT_EQ(checked["exit_code"].toInt(), 3);
    EXPECT_EQ(checked["outcome"].toString(), "aggiornamenti proposti");
    EXPECT_TRUE(checked["time"].toString().contains(isoTime))
        << checked["time"].toString().toStdString();
    QJsonObject velmora;
    for (const QJsonValue& component : checked["components"].toArray()) {
        if (component["name"] == "Velmora")
            velmora = component.toObject();
    }
    EXPECT_EQ(velmora["installed"].toString(), "3.11.0");
    EXPECT_EQ(velmora["available"].toString(), "3.12.0");
    EXPECT_TRUE(velmora["size_kb"].isDouble());
    EXPECT_GT(velmora["size_kb"].toInt(), 0);
    EXPECT_EQ(velmora["proposed"], QJsonValue(true));
    EXPECT_EQ(status()["command"].toString(), "check");
    EXPECT_EQ(status()["installed_versions"].toObject()["Velmora"].toString(), "3.11.0");

    const DemoSite::Result update = site.Run({"--update", "--json"});
    EXPECT_EQ(update.ExitCode, 4) << update.Errors.toStdString();
    const QJsonObject failed = parsed(update.Output.toUtf8());
    EXPECT_EQ(failed["outcome"].toString(), "non riuscito");
    EXPECT_TRUE(failed["reason"].toString().contains("Script modifiche206.sql"))
        << failed["reason"].toString().toStdString();
    EXPECT_TRUE(failed["installed"].toArray().isEmpty());
    const QJsonObject left = status();
    EXPECT_EQ(left["command"].toString(), "update");
    EXPECT_EQ(left["exit_code"].toInt(), 4);
    EXPECT_EQ(left["reason"], failed["reason"]);
    EXPECT_EQ(left["installed_versions"].toObject()["Velmora"].toString(), "3.11.0");
    EXPECT_TRUE(left["time"].toString().contains(isoTime));

    const DemoSite::Result backups = site.Run({"--list-backups", "--json"});
    EXPECT_EQ(backups.ExitCode, 0) << backups.Errors.toStdString();
    const QJsonArray listed = parsed(backups.Output.toUtf8())["backups"].toArray();
    ASSERT_EQ(listed.size(), 1) << backups.Output.toStdString();
    EXPECT_TRUE(listed[0]["name"].toString().endsWith(".7z"));
    EXPECT_TRUE(listed[0]["time"].toString().contains(isoTime));
    EXPECT_GT(listed[0]["size"].toInteger(), 0);

    const QString log = QString::fromUtf8(site.Read("Orvo/orvanto.log"));
    EXPECT_TRUE(log.contains(QRegularExpression(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d\\d:\\d\\d "))))
        << log.left(200).toStdString();
}
