/*
 * Runs a program once as a child with "--version" and accepts it only when it starts, ends
 * normally with exit code 0 and prints exactly the expected version. Each of the two waits, for
 * the start and for the end, has its own 10 s. On any other outcome it writes an Italian reason
 * into `failure` and returns false.
 */
#include "pipeline/updaterprobe.h"

#include "platform/process.h"

#include <QFileInfo>
#include <QProcess>

namespace {

// How long a new updater may take to tell its version before it is refused.
const int VersionProbeMilliseconds = 10000;
// More than any version text; what goes beyond is not read.
const qint64 VersionProbeOutputLimit = 4096;

} // namespace

bool AnswersWithVersion(const QString& program, const QString& version, QString* failure) {
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("--version")});
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    // With empty input, a child that reads standard input ends instead of waiting for the timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    // Only standard output is compared; error text is dropped.
    process.setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child before its program starts: the child dies with this process, gets a group
    // of its own, and takes the stop signals by default.
    process.setChildProcessModifier(PrepareChildProcess);
    process.start();
    if (!process.waitForStarted(VersionProbeMilliseconds)) {
        *failure = "non avviato (" + process.errorString() + ")";
        return false;
    }
    if (!process.waitForFinished(VersionProbeMilliseconds)) {
        process.kill();
        // Waits after the kill so the child has ended before returning.
        process.waitForFinished(-1);
        *failure = QStringLiteral("nessuna risposta a --version entro %1 s")
                       .arg(VersionProbeMilliseconds / 1000);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        *failure = QStringLiteral("terminato in modo anomalo con --version");
        return false;
    }
    if (process.exitCode() != 0) {
        *failure = QStringLiteral("terminato con codice %1 con --version").arg(process.exitCode());
        return false;
    }
    // Trimmed, so "3.12.0\n" matches "3.12.0".
    const QString told = QString::fromUtf8(process.read(VersionProbeOutputLimit)).trimmed();
    if (told != version) {
        *failure =
            "con --version ha indicato la versione '" + told + "' invece di '" + version + "'";
        return false;
    }
    return true;
}
