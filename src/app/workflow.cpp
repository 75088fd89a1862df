/*
 * Drives the updater's commands around one Workflow object that owns the run's state, log,
 * interface wrapper, HTTP client and database connection, and bundles them as Steps for the free
 * functions that do the work. The constructor logs the start and copies the settings into Run.
 * ResetAndCheck clears the shown state, then runs recovery, environment analysis, the work-folder
 * scan and the check in that order while the catalogue downloads. The update and restore actions
 * reuse the same Steps. The free helpers before the class read verbosity from the arguments, turn
 * exceptions into shown errors and word stop messages.
 */
#include "app/workflow.h"

#include "catalogue/cataloguefetch.h"
#include "catalogue/signedcatalogue.h"
#include "catalogue/updatecheck.h"
#include "catalogue/versioni.h"
#include "core/busyscope.h"
#include "core/error.h"
#include "core/stoprequest.h"
#include "core/userinterface.h"
#include "environment/analysis.h"
#include "environment/databaseconnection.h"
#include "environment/impostazioni.h"
#include "environment/lowlevel.h"
#include "pipeline/journal.h"
#include "pipeline/recovery.h"
#include "pipeline/rollback.h"
#include "pipeline/updateaction.h"
#include "pipeline/workfolderscan.h"
#include "platform/stopsignals.h"
#include "restore/newslink.h"

#include <QCoreApplication>
#include <QFileInfo>

bool VerboseRequested(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        // Each marker is matched as a case-insensitive substring of any argument, so "--VERBOSE"
        // and "/v" both count.
        for (const char* marker : {"verbose", "/v", "-v"}) {
            if (argument.contains(QLatin1String(marker), Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

void RunGuarded(UserInterface& ui, const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        // Only std::exception is caught; its message is shown and the run goes on without
        // rethrowing.
        ui.ShowError(ExceptionMessage(error));
    }
}

QString StopMessage(const RunStopped& stop) {
    // The ": " and the outcome are appended only when the outcome is non-empty.
    return "Interrotto (" + SignalName(stop.Signal) + ")" +
           (stop.Outcome.isEmpty() ? QString() : ": " + stop.Outcome);
}

namespace {

const QString UnusableArchiveMessage =
    QStringLiteral("L'archivio %1 manca o è danneggiato: non è stato ripristinato nulla.");
const QString StagingFailedMessage =
    QStringLiteral("Non è stato possibile estrarre l'archivio %1 (spazio su disco insufficiente?): "
                   "non è stato ripristinato nulla.");
const QString RestoredMessage =
    QStringLiteral("Ripristino completato: l'installazione è tornata com'era nell'archivio %1.");

// The first entry of a run: the version and the command line it was started with.
void LogStart(RunLog& log, const QStringList& arguments) {
    // With an application object the line is its own arguments; without one it is "Orvanto"
    // followed by the given arguments.
    QStringList line = QCoreApplication::instance() ? QCoreApplication::arguments()
                                                    : QStringList{"Orvanto"} + arguments;
    for (QString& argument : line)
        argument = QuoteIfSpaced(argument);
    log.Write("Avvio di Orvanto " + UpdaterVersion + ", riga di comando: " + line.join(' '));
}

TlsSettings TlsFrom(const Impostazioni& settings) {
    return {settings.GetCaCertificate(), settings.GetVerifyCertificate()};
}

} // namespace

// For failures before a Workflow exists: opens the log itself and writes the start line, the error
// and the exit code.
void LogStartupFailure(const QStringList& arguments, const QString& message, int exitCode) {
    RunLog log(RunLogPath());
    LogStart(log, arguments);
    log.Write("Errore: " + message);
    log.Exit(exitCode);
}

Workflow::Workflow(UserInterface& ui, const QStringList& arguments)
    : Workflow(ui, arguments, Impostazioni()) {}

// Interface wraps ui together with TheLog, and IdHTTP is built on Interface, so each must already
// exist when the next is initialised.
Workflow::Workflow(UserInterface& ui, const QStringList& arguments, const Impostazioni& settings)
    : TheLog(RunLogPath()), Interface(ui, TheLog),
      IdHTTP(Interface, TlsFrom(settings)), Steps{Run,   Interface, IdHTTP, SQLConnectionMain,
                                                  Files, TheLog} {
    LogStart(TheLog, arguments);
    Run.Verbose = VerboseRequested(arguments);
    Run.Info.IniPath = settings.GetFileName();
    Run.DatabaseAlias = settings.GetDatabase();
    Run.Info.ArchivioLabel = "Percorso archivio dati (database " + Run.DatabaseAlias + ")";
    Run.RemoteUrl = settings.GetRemoteUrl();
    Run.PublicKey = settings.GetPublicKey();
    // The server wait is handed on through SetServerWaitSeconds rather than kept in Run.
    SetServerWaitSeconds(settings.GetServerWaitSeconds());
    QString lockWaitNote;
    // The settings may fill a note about the value read; it is logged only when non-empty.
    Run.LockWaitSeconds = settings.GetLockWaitSeconds(&lockWaitNote);
    if (!lockWaitNote.isEmpty())
        TheLog.Write(lockWaitNote);
    Run.ServerBackupFolder = settings.GetServerBackupFolder();
    Run.Info.CatalogueProtection = CatalogueProtection(Run.RemoteUrl, Run.PublicKey);
    // Both folders end with a separator so file names can be appended directly.
    Run.CopyFolder = AddTrailingSeparator(JoinPath(GetProgramFolder(), "Orvo/Copiare"));
    Run.BackupFolder = AddTrailingSeparator(JoinPath(GetProgramFolder(), "Orvo/Backup"));
    Run.Info.Server = settings.GetDatabaseServer();
    SQLConnectionMain.SetDatabase(BuildDatabaseParameter(Run.Info.Server, Run.DatabaseAlias));
    BuildRequiredFiles(Run.RequiredFiles);
}

void Workflow::WriteLog(const QString& line) {
    // In verbose mode every log line is also shown as a notice; the log pane gets it either way.
    if (Run.Verbose)
        Interface.ShowMessage(line, MessageKind::Notice);
    Interface.AppendLog(line);
}

void Workflow::ResetAndCheck() {
    Interface.ShowMainCard();
    Run.Checklist.clear();
    Run.UpdateButtonVisible = false;
    Interface.ChecklistChanged();
    Interface.SetDownloadVisible(false);
    Interface.SetUpdateVisible(false);
    // Cleared before analysis sets it again for this check.
    Run.Info.EmbeddedState = 0;
    Interface.EnvironmentChanged();
    Interface.ClearLog();
    // The catalogue and its signature travel while the installation is examined.
    CatalogueFetch catalogue(Steps);
    // Recovery runs before the analysis and the scan, so both examine the installation as recovery
    // left it.
    RecoverInterruptedUpdate();
    AnalyseEnvironment();
    ScanWorkFolders(Run, 5);
    ::ActionControllaExecute(Steps, catalogue);
}

void Workflow::RecoverInterruptedUpdate() {
    const BusyScope busy(Interface);
    // The work folders are checked before recovery, with the busy state held for the whole
    // function.
    CheckWorkFolders(Run);
    ::RecoverInterruptedUpdate(Steps);
}

void Workflow::AnalyseEnvironment() {
    ::AnalyseEnvironment(Run, SQLConnectionMain, [this](const QString& line) { WriteLog(line); });
    // The catalogue protection text, fixed in the constructor, goes to the log after the analysis
    // lines.
    WriteLog(Run.Info.CatalogueProtection);
    Interface.EnvironmentChanged();
}

void Workflow::ActionControllaExecute() {
    ::ActionControllaExecute(Steps);
}

void Workflow::ActionMostraTuttoExecute() {
    // Set before checking and not reset here, so later checks in this object also show everything.
    Run.ShowAll = true;
    ActionControllaExecute();
}

bool Workflow::ActionAggiornaExecute() {
    // ResetAndCheck is handed to the update as a callback; the result is the update's own.
    return ::ActionAggiornaExecute(Steps, [this] { ResetAndCheck(); });
}

void Workflow::RestoreFromBackup(const QString& archivePath) {
    const BusyScope busy(Interface);
    // Starts as Done, and the step overwrites it.
    RollbackResult result = RollbackResult::Done;
    TheLog.TimedStep("ripristino della copia di sicurezza " + archivePath, [&] {
        result = RestoreBackup(Steps, archivePath);
        // The timed step is reported as successful only when the restore returned Done.
        return result == RollbackResult::Done;
    });
    // These two results become errors naming the quoted archive path; both messages say nothing
    // was restored.
    if (result == RollbackResult::ArchiveUnusable)
        throw OrvantoError(UnusableArchiveMessage.arg(QuoteSingle(archivePath)));
    if (result == RollbackResult::StagingFailed)
        throw OrvantoError(StagingFailedMessage.arg(QuoteSingle(archivePath)));
    TheLog.Write(QStringLiteral("Esito: ripristino riuscito"));
    // The notice names only the archive's file name, while the log lines above carry the full
    // path.
    Interface.ShowMessage(RestoredMessage.arg(QuoteSingle(QFileInfo(archivePath).fileName())),
                          MessageKind::Notice);
}

void Workflow::ActionNovitaExecute() {
    OpenDocument(Interface, MakeNewsLink(QString()));
}
