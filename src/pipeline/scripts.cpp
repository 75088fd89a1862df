#include "pipeline/scripts.h"

#include "catalogue/catalogue.h"
#include "catalogue/runstate.h"
#include "catalogue/services.h"
#include "core/descriptor.h"
#include "core/error.h"
#include "core/filesystem.h"
#include "core/runlog.h"
#include "core/stoprequest.h"
#include "core/workfolder.h"
#include "environment/databaseconnection.h"
#include "environment/lowlevel.h"
#include "environment/serverbackup.h"
#include "pipeline/commandrunner.h"
#include "pipeline/journal.h"
#include "pipeline/scriptlock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <fcntl.h>
#include <optional>
#include <utility>

namespace {

// Runs one script with isql; the failure, or nothing. A first request to stop lets the script
// end: cut short, it could leave part of a schema step committed on a shared database.
std::optional<QString> RunScript(const RunState& run, const QString& script,
                                 const QString& database) {
    const StopShield shield;
    QString failure;
    if (RunCommand(ScriptCommand(run.IsqlCommand, script, database), nullptr, &failure) == 0)
        return std::nullopt;
    return failure;
}

// The script isql is given on the shared database: every transaction, the ones after each COMMIT
// too, reads committed data and waits, a bounded time, for a record another transaction holds,
// then goes on with that transaction's outcome (committed or rolled back) rather than failing on an
// update conflict, as a snapshot transaction would once the user commits. The session's guard
// comes first (`guard`). Then it reads the downloaded script, from `readFrom` (whose lines isql's
// messages then count).
QString ScriptWithLockWaits(FileSystem& files, const RunState& run, const QString& script,
                            const QString& guard, const QString& readFrom) {
    const QString wrapper = script + ".avvio";
    files.WriteFile(wrapper,
                    ("SET KEEP_TRAN_PARAMS ON;\n"
                     "SET TRANSACTION READ COMMITTED NO RECORD_VERSION WAIT LOCK TIMEOUT " +
                     QString::number(qMax(1, run.LockWaitSeconds)) + ";\n" + guard + "INPUT " +
                     QuoteSingle(readFrom) + ";\n")
                        .toUtf8());
    return wrapper;
}

QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What the administrator is told when a script failed on the shared database. `wholeBackup` is
// the backup made before an earlier try that left the step half applied; empty when none did.
QString SharedScriptFailure(const QString& name, const QString& failure, bool committed,
                            const QStringList& applied, const QString& holder,
                            const QString& backup, const QString& wholeBackup) {
    const QString step = QString::number(ScriptStep(name));
    QString text = "Lo script di database " + name + " (passo " + step +
                   ") non è riuscito sul database del server: " + failure + "\n";
    if (!holder.isEmpty())
        text += "Il database era occupato da: " + holder + ".\n";
    if (!applied.isEmpty())
        text += "I passi " + applied.join(QStringLiteral(", ")) +
                " sono stati applicati per intero al database.\n";
    if (!committed && wholeBackup.isEmpty())
        return text +
               "Lo script non aveva confermato nulla: isql ha annullato il suo lavoro e il "
               "database non è stato modificato da questo script. I programmi di questa "
               "postazione sono stati riportati alla versione precedente. Copia del "
               "database fatta prima degli script, sul server: " +
               backup + ".";
    text += committed ? "Lo script aveva confermato (COMMIT) delle modifiche prima dell'errore: il "
                        "database può contenere una parte del passo " +
                            step + ". "
                      : "Un tentativo precedente aveva già applicato una parte del passo " + step +
                            " al database. ";
    if (!wholeBackup.isEmpty())
        text += "La copia " + backup +
                ", fatta da questo tentativo, contiene già quella parte; la copia del database "
                "ancora integro, fatta prima del primo tentativo, è " +
                wholeBackup + ". ";
    return text +
           "I programmi di questa postazione sono stati riportati alla versione "
           "precedente. Prima di usare Velmora o di aggiornare di nuovo, l'amministratore "
           "ripristini sul server la copia del database " +
           (wholeBackup.isEmpty() ? backup : wholeBackup) +
           " (istruzioni nel README, sezione \"Client/server\").";
}

// What the administrator is told when the lock's connection ended during the script `name`
// (`ran`) or before it. Another workstation that took the lock meanwhile waited for this one's
// script and skips what it applied.
QString LostLockFailure(const QString& name, bool ran, const QStringList& applied,
                        const QString& backup) {
    return "Il blocco sul database condiviso è andato perso " +
           QString(ran ? "durante lo script " : "prima dello script ") + name + " (passo " +
           QString::number(ScriptStep(name)) +
           "): la connessione che lo teneva è stata chiusa dal server, dalla rete o da un "
           "amministratore. " +
           (applied.isEmpty() ? "Nessun passo è stato applicato al database da questa postazione"
                              : "I passi " + applied.join(QStringLiteral(", ")) +
                                    " sono stati applicati per intero al database") +
           "; gli script successivi non sono stati eseguiti. I programmi di questa postazione "
           "sono stati riportati alla versione precedente. Un nuovo aggiornamento, da questa o "
           "da un'altra postazione, attende la fine degli script ancora in esecuzione e salta i "
           "passi già applicati (copia del database fatta prima degli script, sul server: " +
           backup + ").";
}

// Waits, at most `waitSeconds`, until no other session runs a script on the database: a
// workstation whose lock was cut may still be running one, and its step must be read as it ends.
void AwaitScriptsOfOthers(ScriptLock& lock, RunLog& log, int waitSeconds) {
    const QDeadlineTimer deadline(qint64(qMax(1, waitSeconds)) * 1000);
    bool told = false;
    for (QString other = lock.ScriptOfAnother(); !other.isEmpty(); other = lock.ScriptOfAnother()) {
        if (deadline.hasExpired())
            throw OrvantoError(QStringLiteral("Lo script di un'altra postazione (%1) è ancora in "
                                              "esecuzione sul database da più di %2 s; riprovare "
                                              "più tardi.")
                                   .arg(other)
                                   .arg(waitSeconds));
        if (!std::exchange(told, true))
            log.Write("Lo script di un'altra postazione (" + other +
                      ") è ancora in esecuzione sul database: attesa della sua fine");
        ThrowIfStopped();
        QThread::msleep(200);
    }
}

bool RunSharedScripts(const Services& services, UpdateJournal& journal, const QStringList& scripts,
                      const std::function<void()>& advance) {
    RunState& run = services.Run;
    RunLog& log = services.Log;
    const QString database = services.Connection.Database();
    std::optional<ScriptLock> lock;
    QStringList remaining;
    try {
        log.TimedStep(QStringLiteral("attesa del turno sul database condiviso"), [&] {
            lock.emplace(database, run.LockWaitSeconds);
            AwaitScriptsOfOthers(*lock, log, run.LockWaitSeconds);
            return true;
        });
        const QString step = lock->SchemaStep();
        bool whole = false;
        const long long current = step.toLongLong(&whole);
        if (!whole)
            throw OrvantoError("Il passo del database sul server, '" + step +
                               "', non è un numero intero");
        QStringList skipped;
        for (const QString& script : scripts)
            (ScriptStep(script) > current ? remaining : skipped).append(script);
        if (!skipped.isEmpty())
            log.Write("Script di database già applicati da un'altra postazione (il database è al "
                      "passo " +
                      step + "; ultimo aggiornamento: " +
                      (lock->LastWorkstation().isEmpty() ? QStringLiteral("non registrato")
                                                         : lock->LastWorkstation()) +
                      "): " + skipped.join(QStringLiteral(", ")));
        if (!remaining.isEmpty() && ScriptStep(remaining.first()) != current + 1)
            throw OrvantoError("Il database sul server è al passo " + step +
                               ", gli script scaricati partono dal passo " +
                               QString::number(ScriptStep(remaining.first())) +
                               ": ripetere il controllo degli aggiornamenti");
        for (qsizetype i = 0; i < skipped.size(); ++i)
            advance();
        if (remaining.isEmpty())
            return true;
        const QString stamp = QFileInfo(journal.Archive).completeBaseName();
        journal.ServerBackup = lock->ClaimBackupPath(
            ServerBackupPath(lock->DatabaseFile(), run.ServerBackupFolder, stamp));
        WriteJournal(services.Files, journal);
        if (!log.TimedStep("copia del database sul server in " + journal.ServerBackup, [&] {
                BackUpOnServer(SplitServerDatabase(database), journal.ServerBackup);
                return true;
            }))
            return false;
    } catch (const OrvantoError& error) {
        log.Reason(error.Message());
        return false;
    }

    QStringList applied;
    for (const QString& name : remaining) {
        const QString source = JoinPath(run.CopyFolder, name);
        // isql reads the script through a handle it inherits (not closed on exec): its INPUT
        // takes no path with a quote in it, as a program folder's name may have.
        std::optional<Descriptor> held;
        QString readFrom;
        try {
            held.emplace(OpenWorkFile(source, O_RDONLY));
            readFrom = InheritedPath(*held);
        } catch (const OrvantoError& error) {
            log.Reason(error.Message());
            return false;
        }
        const QString wrapper = ScriptWithLockWaits(
            services.Files, run, source,
            lock->ScriptSessionGuard(QString::number(ScriptStep(name))), readFrom);
        journal.RunningScript = name;
        WriteJournal(services.Files, journal);
        const std::optional<QString> failure = RunScript(run, wrapper, database);
        services.Files.Remove(wrapper);
        if (failure && failure->contains(LockLostBeforeScript)) {
            log.Reason(LostLockFailure(name, false, applied, journal.ServerBackup));
            return false;
        }
        if (failure) {
            const bool committed = MayHaveCommitted(ReadText(source), *failure);
            const QString step = QString::number(ScriptStep(name));
            QString wholeBackup;
            try {
                wholeBackup = lock->WholeBackupBefore(step);
                if (committed)
                    lock->RecordHalfApplied(step, journal.ServerBackup);
            } catch (const OrvantoError& error) {
                log.Write("Registrazione del passo incompleto nel database non riuscita: " +
                          error.Message());
            }
            log.Reason(SharedScriptFailure(name, *failure, committed, applied,
                                           lock->Holder(*failure), journal.ServerBackup,
                                           wholeBackup));
            return false;
        }
        applied.append(QString::number(ScriptStep(name)));
        journal.RunningScript.clear();
        WriteJournal(services.Files, journal);
        if (!lock->Held()) {
            log.Reason(LostLockFailure(name, true, applied, journal.ServerBackup));
            return false;
        }
        advance();
    }
    try {
        lock->Release(applied.last());
    } catch (const OrvantoError& error) {
        // The scripts are committed; only the record of who ran them is lost.
        log.Write("Registrazione della postazione nel database non riuscita: " + error.Message());
    }
    return true;
}

} // namespace

bool RunScripts(const Services& services, UpdateJournal& journal, const QStringList& scripts,
                const std::function<void()>& advance) {
    if (scripts.isEmpty())
        return true;
    RunState& run = services.Run;
    if (!IsEmbeddedConnection(&services.Connection))
        return RunSharedScripts(services, journal, scripts, advance);
    for (const QString& name : scripts) {
        journal.RunningScript = name;
        WriteJournal(services.Files, journal);
        if (const std::optional<QString> failure =
                RunScript(run, JoinPath(run.CopyFolder, name), run.DatabasePath)) {
            services.Log.Reason("Script " + name + ": " + *failure);
            return false;
        }
        journal.RunningScript.clear();
        WriteJournal(services.Files, journal);
        advance();
    }
    return true;
}

bool MayHaveCommitted(const QString& scriptText, const QString& isqlOutput) {
    static const QRegularExpression stopped(QStringLiteral("(At|After) line (\\d+) in file"));
    static const QRegularExpression commits(
        QStringLiteral("\\bCOMMIT\\b|\\bAUTONOMOUS\\b|\\bSET\\s+AUTO\\w*\\b(?!\\s+OFF\\b)"),
        QRegularExpression::CaseInsensitiveOption);
    // Comments and quoted texts hold no statement.
    static const QRegularExpression inert(QStringLiteral("/\\*.*?\\*/|--[^\\n]*|'(?:[^']|'')*'"),
                                          QRegularExpression::DotMatchesEverythingOption);
    // isql could not open the script: none of its statements ran.
    if (isqlOutput.contains(QLatin1String("Unable to open ")))
        return false;
    QString before = scriptText;
    QRegularExpressionMatch last;
    for (const QRegularExpressionMatch& match : stopped.globalMatch(isqlOutput))
        last = match;
    if (last.hasMatch()) {
        // "At line N": the failed statement begins there; "After line N": it follows that line.
        const int lines = last.captured(2).toInt() - (last.captured(1) == "At" ? 1 : 0);
        before = scriptText.section('\n', 0, qMax(0, lines) - 1);
        if (lines <= 0)
            before.clear();
    }
    // Line breaks stay, so that comments end where they end in the script.
    return before.replace(inert, QStringLiteral(" ")).contains(commits);
}
