#include "app/console.h"

#include "app/commandline.h"
#include "app/runreport.h"
#include "app/terminalprogress.h"
#include "app/workflow.h"
#include "core/controlchars.h"
#include "core/error.h"
#include "core/stoprequest.h"
#include "core/userinterface.h"
#include "environment/instanceguard.h"
#include "environment/lowlevel.h"
#include "pipeline/updateaction.h"
#include "restore/backuplist.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

// The user-interface port on a terminal: the log and results on standard output, messages,
// questions and progress on standard error. When standard error is a terminal the downloads and
// the update show a live line; otherwise each package's caption is a plain line. Quiet keeps only
// results, messages and errors; with JSON standard output is left to the report. A message that
// tells of a failure, and every error, make the run fail; the failure that ended an update is held
// back, with its reasons, and said last. What is said is kept for the run's report.
class ConsoleInterface : public UserInterface {
public:
    ConsoleInterface(bool assumeYes, bool quiet, bool json)
        : AssumeYes(assumeYes), IsQuiet(quiet || json), Json(json) {
        // A "dumb" terminal (an editor's shell) knows no escape sequences.
        if (!quiet && isatty(fileno(stderr)) && qgetenv("TERM") != "dumb")
            Live.emplace(stderr);
    }

    void ShowMessage(const QString& text, MessageKind kind) override {
        Failed = Failed || kind != MessageKind::Notice;
        HoldingReasons = kind == MessageKind::UpdateFailure;
        if (HoldingReasons)
            Held = {text};
        else
            Say(stderr, text);
    }
    bool AskYesNo(const QString& text) override {
        HoldingReasons = false;
        Say(stderr, text + (AssumeYes ? QStringLiteral(" Sì") : QStringLiteral(" No")));
        return AssumeYes;
    }
    void ShowError(const QString& text) override {
        HoldingReasons = false;
        Say(stderr, QStringLiteral("Errore: ") + text);
        Failed = true;
        Errored = true;
        FailureText = text;
    }
    // The reasons come right after the message they explain.
    void ShowReason(const QString& reason) override {
        if (HoldingReasons)
            Held.append(reason);
        else
            Say(stderr, reason);
    }
    void AppendLog(const QString& line) override {
        if (!IsQuiet)
            Say(stdout, line);
    }
    void ClearLog() override {}
    // Each package is named as its download starts. The plain group caption comes before the
    // first package and after the last one: there it ends the live line.
    void SetDownloadCaption(const QString& caption) override {
        if (IsQuiet)
            return;
        if (!caption.contains(' ')) {
            if (Live)
                Live->Finish();
            return;
        }
        if (Live)
            Live->SetPackage(caption);
        else if (caption != Caption)
            PrintLine(stderr, caption);
        Caption = caption;
    }
    // The live line follows the update's downloads, not the catalogue fetched by the check.
    void SetDownloadVisible(bool visible) override {
        Downloading = visible;
        if (Live)
            Live->Finish();
    }
    void SetDownloadProgress(int maximum, int position) override {
        if (!Live || !Downloading)
            return;
        if (maximum == 0 && position == 0)
            Live->StartDownload();
        else
            Live->ShowDownload(maximum, position);
    }
    // The progress is set before the update shows, so the live line starts from it.
    void SetUpdateVisible(bool visible) override {
        Updating = visible;
        if (Live && visible)
            Live->ShowUpdate(UpdateTotal, UpdateDone);
        else if (Live)
            Live->Finish();
        else if (visible && !IsQuiet)
            PrintLine(stderr, QStringLiteral("Aggiornamento"));
    }
    void SetUpdateProgress(int maximum, int position) override {
        UpdateTotal = maximum;
        UpdateDone = position;
        if (Live && Updating)
            Live->ShowUpdate(maximum, position);
    }
    void SetBusy(bool) override {}
    void ProcessEvents() override { QCoreApplication::processEvents(); }
    void SetActionsEnabled(bool) override {}
    void ChecklistChanged() override {}
    void EnvironmentChanged() override {}
    void ShowMainCard() override {}
    void OpenAddress(const QString& address) override { Say(Json ? stderr : stdout, address); }

    // The failure that ended the update, and its reasons, once the check after it is done.
    void SayHeld() {
        HoldingReasons = false;
        if (!Held.isEmpty())
            FailureText = Held.join('\n');
        for (const QString& line : Held)
            Say(stderr, line);
        Held.clear();
    }

    // Something was shown that means the run did not do (all of) its work.
    bool Failed = false;
    // An error was shown: what was running stopped there.
    bool Errored = false;
    bool Quiet() const { return IsQuiet; }
    bool JsonOutput() const { return Json; }
    // What was said on standard error, in order.
    const QStringList& Said() const { return SaidLines; }
    // The error, or the failure that ended the update with its reasons; empty when none.
    const QString& Failure() const { return FailureText; }

private:
    // A line of its own: the live line, if shown, makes way for it first.
    void Say(FILE* stream, const QString& text) {
        if (Live)
            Live->Clear();
        PrintLine(stream, text);
        if (stream == stderr)
            SaidLines.append(text);
    }

    bool AssumeYes;
    bool IsQuiet;
    bool Json;
    QStringList SaidLines;
    QString FailureText;
    bool Downloading = false;
    bool Updating = false;
    int UpdateTotal = 0;
    int UpdateDone = 0;
    QString Caption;
    std::optional<TerminalProgress> Live;
    QStringList Held;
    bool HoldingReasons = false;
};

void PrintShown(FILE* stream, const QString& shown) {
    std::fprintf(stream, "%s\n", shown.toLocal8Bit().constData());
    std::fflush(stream);
}

// One line of tab-separated columns on standard output; a tab or a line break within a column is
// shown escaped, so that each line keeps its columns.
void PrintColumns(const QStringList& columns) {
    QStringList shown;
    for (const QString& column : columns)
        shown.append(EscapeControls(column, false));
    PrintShown(stdout, shown.join('\t'));
}

void PrintChecklist(const RunState& run) {
    for (const ChecklistRow& row : run.Checklist)
        PrintColumns(
            {row.Caption, row.SubItem(0), row.SubItem(1), row.SubItem(2), row.Checked ? "1" : "0"});
}

// The check; its rows are printed unless it stopped with an error, the update that follows is
// quiet, or the output is JSON. A check that showed a failure (the work folder not writable, a
// package missing on the server) fails.
int Check(Workflow& flow, ConsoleInterface& ui, bool printRows = true) {
    RunGuarded(flow.Ui(), [&flow] { flow.ResetAndCheck(); });
    if (ui.Errored)
        return ExitCode::Failure;
    if (printRows && !ui.JsonOutput())
        PrintChecklist(flow.State());
    if (ui.Failed)
        return ExitCode::Failure;
    return AnyChecked(flow.State().Checklist) ? ExitCode::UpdatesProposed : ExitCode::Success;
}

// The check, then the update of what it proposes; with nothing proposed there is nothing to do
// (no backup is made either). A failure the check showed does not stop the update, as in the
// window, but the run fails. The failure that ended the update is said last.
// The rows the update installs go into the report once it succeeded.
int Update(Workflow& flow, ConsoleInterface& ui, RunReport& report) {
    Check(flow, ui, !ui.Quiet());
    if (ui.Errored || !AnyChecked(flow.State().Checklist)) {
        if (ui.Failed)
            flow.Log().Write(FailedOutcome);
        return ui.Failed ? ExitCode::Failure : ExitCode::Success;
    }
    QList<QPair<QString, QString>> proposed;
    for (const ChecklistRow& row : flow.State().Checklist) {
        if (row.Checked)
            proposed.append({row.Caption, row.SubItem(1)});
    }
    bool updated = false;
    RunGuarded(flow.Ui(), [&flow, &updated] { updated = flow.ActionAggiornaExecute(); });
    ui.SayHeld();
    if (updated)
        report.Installed = proposed;
    return updated && !ui.Failed ? ExitCode::Success : ExitCode::Failure;
}

int ListBackups(Workflow& flow, ConsoleInterface& ui, QList<BackupArchive>& listed) {
    RunGuarded(flow.Ui(), [&flow] { flow.RecoverInterruptedUpdate(); });
    if (ui.Errored)
        return ExitCode::Failure;
    listed = ListBackupArchives(flow.State().BackupFolder);
    if (!ui.JsonOutput()) {
        for (const BackupArchive& archive : listed)
            PrintColumns({archive.Name, FormatArchiveMoment(archive.Moment)});
    }
    return ui.Failed ? ExitCode::Failure : ExitCode::Success;
}

// The command's name in the report.
QString CommandName(CommandLine::Command command) {
    switch (command) {
    case CommandLine::Command::Check:
        return QStringLiteral("check");
    case CommandLine::Command::Update:
        return QStringLiteral("update");
    case CommandLine::Command::ListBackups:
        return QStringLiteral("list-backups");
    default:
        return QStringLiteral("restore");
    }
}

int Restore(Workflow& flow, ConsoleInterface& ui, const QString& name) {
    bool listed = false;
    for (const BackupArchive& archive : ListBackupArchives(flow.State().BackupFolder))
        listed = listed || archive.Name == name;
    if (!listed) {
        const QString message = "Archivio non trovato: " + QuoteSingle(name);
        flow.Log().Write(message);
        PrintLine(stderr, message);
        return ExitCode::Failure;
    }
    if (!flow.Ui().AskYesNo(RestoreQuestion(name)))
        return ExitCode::NotConfirmed;
    // The rollback needs the database's place, which the analysis finds.
    RunGuarded(flow.Ui(), [&flow, &name] {
        flow.RecoverInterruptedUpdate();
        flow.AnalyseEnvironment();
        flow.RestoreFromBackup(JoinPath(flow.State().BackupFolder, name));
    });
    if (ui.Failed)
        return ExitCode::Failure;
    PrintColumns({name, QStringLiteral("ripristinato")});
    return ExitCode::Success;
}

} // namespace

void PrintLine(FILE* stream, const QString& text) {
    PrintShown(stream, EscapeControls(text, true));
}

int RunConsoleCommand(const CommandLine& line, const QStringList& arguments) {
    switch (CheckSingleInstance([](const QString& text) { PrintLine(stderr, text); })) {
    case Guard::Busy:
        return ExitCode::SecondInstance;
    case Guard::Refused:
        return ExitCode::Failure;
    case Guard::Taken:
        break;
    }

    ConsoleInterface ui(line.AssumeYes, line.Quiet, line.Json);
    std::unique_ptr<Workflow> flow;
    try {
        flow = std::make_unique<Workflow>(ui, arguments);
    } catch (const std::exception& error) {
        LogStartupFailure(arguments, ExceptionMessage(error), ExitCode::StartupFailure);
        PrintLine(stderr, ExceptionMessage(error));
        return ExitCode::StartupFailure;
    }
    flow->State().Verbose = line.Verbose;
    flow->State().ShowAll = line.ShowAll;
    // After replacing its own executable the updater goes on with the same command and options in
    // its new executable, which updates what is still proposed.
    flow->State().RestartArguments = arguments;
    int code = ExitCode::Failure;
    std::optional<RunStopped> stopped;
    RunReport report;
    report.Command = CommandName(line.What);
    std::optional<QList<BackupArchive>> listed;
    try {
        switch (line.What) {
        case CommandLine::Command::Check:
            code = Check(*flow, ui);
            break;
        case CommandLine::Command::Update:
            code = Update(*flow, ui, report);
            break;
        case CommandLine::Command::ListBackups:
            code = ListBackups(*flow, ui, listed.emplace());
            break;
        case CommandLine::Command::Restore:
            code = Restore(*flow, ui, line.Value);
            break;
        default:
            // Not a command on the installation: main answers the others itself.
            break;
        }
    } catch (const RunStopped& stop) {
        stopped = stop;
    }
    // A request that came after the last place that looks at it finds the work done: the run
    // still ends as stopped, so that whoever sent the signal learns that it was taken.
    if (!stopped && StopSignal() != 0)
        stopped = RunStopped{StopSignal(), QString()};
    if (stopped) {
        flow->Log().Write(StopMessage(*stopped));
        ui.ShowReason(StopMessage(*stopped));
        code = ExitCode::StoppedBySignal + stopped->Signal;
    }
    flow->Log().Exit(code);
    report.ExitCode = code;
    report.Messages = ui.Said();
    report.Reason = ui.Failure();
    if (report.Reason.isEmpty() && code != ExitCode::Success && code != ExitCode::UpdatesProposed &&
        !report.Messages.isEmpty())
        report.Reason = report.Messages.last();
    const QJsonObject object = ReportObject(report, flow->State(), listed ? &*listed : nullptr);
    if (line.Json)
        std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).append('\n').constData(),
                   stdout);
    WriteStatusFile(object);
    return code;
}
