/*
 * Builds archiver and isql commands, each as a logged line paired with the exact argument list,
 * and runs them through QProcess without a shell. RunCommand resolves the first argument to a
 * program, starts it in the program folder with no input and any extra environment variables,
 * checks for a stop request every 100 ms, and returns the exit status, with a failure text built
 * from the last lines the program wrote. TestArchive and ExtractArchive are thin wrappers over
 * RunCommand. InheritedPath lets a started program open an already open descriptor through
 * /proc/self/fd.
 */
#include "pipeline/commandrunner.h"

#include "core/descriptor.h"
#include "core/error.h"
#include "core/stoprequest.h"
#include "environment/databaseconnection.h"
#include "environment/lowlevel.h"
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

// The line form and the argument form carry the same 7-Zip switches: "a" adds to the archive, -mx1
// is the fastest compression level and -ssc turns on case-sensitive mode.
const QString AddCommand = ArchiverProgram + " a -mx1 -ssc ";
const QStringList AddArguments = {ArchiverProgram, "a", "-mx1", "-ssc"};
// How often a running command looks for a request to stop.
constexpr int StopCheckMilliseconds = 100;

// The path of a program shown in double quotes because it holds a blank.
QString WithoutQuotes(const QString& shown) {
    // Needs more than two characters, so a lone or empty pair of quotes is left alone. Quotes are
    // stripped only when a blank is inside: "\"/opt/my isql\"" becomes /opt/my isql, while
    // "\"/opt/isql\"" keeps its quotes.
    const bool quoted = shown.size() > 2 && shown.startsWith('"') && shown.endsWith('"');
    return quoted && shown.contains(' ') ? shown.mid(1, shown.size() - 2) : shown;
}

// A path is taken relative to the program folder; a bare name is an executable file of that
// exact name in the program folder, else one along the search path. Empty when none is found.
QString ResolveProgram(const QString& program) {
    const QDir programFolder(GetProgramFolder());
    // Any slash makes the name a path, and the path is not checked for existence. absoluteFilePath
    // keeps an absolute path as it is and puts a relative one under the program folder, so
    // "bin/isql" becomes <program folder>/bin/isql.
    if (program.contains('/'))
        return programFolder.absoluteFilePath(program);
    const QFileInfo local(programFolder.absoluteFilePath(program));
    if (local.isFile() && local.isExecutable())
        return local.absoluteFilePath();
    // Gives an empty string when nothing is found, which RunCommand reports as a program not
    // found.
    return QStandardPaths::findExecutable(program);
}

} // namespace

Command ArchiveTestCommand(const QString& package) {
    return {ArchiverProgram + " t " + QuoteIfSpaced(package), {ArchiverProgram, "t", package}};
}

Command PackageUnpackCommand(const QString& package, const QString& folder) {
    return {ArchiverProgram + " e -o" + QuoteIfSpaced(folder) + " " + QuoteIfSpaced(package),
            {ArchiverProgram, "e", "-o" + folder, package}};
}

Command BackupCommand(const QString& archive, const QStringList& files) {
    // Each file goes into both forms, so the shown line and the arguments list the same paths in
    // the same order.
    Command command{AddCommand + QuoteIfSpaced(archive), AddArguments + QStringList{archive}};
    for (const QString& file : files)
        command.Line += " " + QuoteIfSpaced(file);
    command.Arguments += files;
    return command;
}

Command DatabaseBackupCommand(const QString& archive, const QString& database) {
    return {AddCommand + " " + QuoteIfSpaced(archive) + " " + QuoteIfSpaced(database),
            AddArguments + QStringList{archive, database}};
}

Command ScriptCommand(const QString& isqlCommand, const QString& script, const QString& database) {
    // The argument list leaves out -u and -p, and WithoutQuotes turns the shown isql path back
    // into the real one.
    return {isqlCommand + " -b -u " + DatabaseUser + " -p " + DatabasePassword + " -n -i " +
                QuoteIfSpaced(script) + " " + QuoteIfSpaced(database),
            {WithoutQuotes(isqlCommand), "-b", "-n", "-i", script, database},
            {"ISC_USER=" + DatabaseUser, "ISC_PASSWORD=" + DatabasePassword}};
}

Command ArchiveRestoreCommand(const QString& archive, const QString& targetFolder) {
    return {ArchiverProgram + " e -aoa " + QuoteIfSpaced(archive) + " -o" +
                QuoteIfSpaced(targetFolder),
            {ArchiverProgram, "e", "-aoa", archive, "-o" + targetFolder}};
}

Command ArchiveListCommand(const QString& archive) {
    return {ArchiverProgram + " l -slt " + QuoteIfSpaced(archive),
            {ArchiverProgram, "l", "-slt", archive}};
}

namespace {

// The last few lines a command wrote, error output first, on one line for the log.
QString OutputTail(const QByteArray& errors, const QByteArray& output) {
    // Error output is used when it holds anything but blanks; otherwise standard output is used.
    const QByteArray& chosen = errors.trimmed().isEmpty() ? output : errors;
    QStringList lines;
    for (const QByteArray& line : chosen.split('\n')) {
        const QString text = QString::fromLocal8Bit(line).trimmed();
        if (!text.isEmpty())
            lines.append(text);
    }
    return lines.mid(std::max<qsizetype>(0, lines.size() - 5)).join(QStringLiteral(" / "));
}

} // namespace

int RunCommand(const Command& command, QByteArray* output, QString* failure) {
    QStringList arguments = command.Arguments;
    // takeFirst removes the program, so only the remaining entries are passed as arguments.
    const QString program = arguments.isEmpty() ? QString() : ResolveProgram(arguments.takeFirst());
    if (program.isEmpty()) {
        if (failure)
            *failure = QStringLiteral("Programma non trovato: ") + command.Line.section(' ', 0, 0);
        return -1;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(GetProgramFolder());
    // Entries override the system environment. The value is everything after the first '=', so
    // "ISC_PASSWORD=a=b" sets a=b.
    if (!command.Environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& variable : command.Environment)
            environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
        process.setProcessEnvironment(environment);
    }
    process.setStandardInputFile(QProcess::nullDevice());
    // Nothing of the tool's own output reaches the terminal: what went wrong is told in the
    // failure, in Orvanto's words with the tool's last lines.
    if (!output && !failure)
        process.setStandardOutputFile(QProcess::nullDevice());
    // Without `failure`, error output is thrown away; with it, error output is buffered for
    // OutputTail.
    if (!failure)
        process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier(PrepareChildProcess);
    process.start();
    const bool started = process.waitForStarted(-1);
    // Waiting in 100 ms slices lets a stop request be seen. The state test ends the loop once the
    // process has stopped, because waitForFinished also returns false then.
    while (started && !process.waitForFinished(StopCheckMilliseconds) &&
           process.state() != QProcess::NotRunning) {
        if (StopRequested()) {
            // The kill is waited out, so the child has ended before the stop is raised.
            process.kill();
            process.waitForFinished(-1);
            ThrowIfStopped();
        }
    }
    // A program that failed to start or crashed gives -1, whatever its exit code.
    const bool ended = started && process.exitStatus() == QProcess::NormalExit;
    const QByteArray standardOutput = process.readAllStandardOutput();
    if (output)
        *output = standardOutput;
    const int status = ended ? process.exitCode() : -1;
    if (failure && status != 0) {
        const QString how =
            ended ? QStringLiteral("terminato con codice %1").arg(status)
                  : QStringLiteral("non avviato o interrotto (%1)").arg(process.errorString());
        const QString tail = OutputTail(process.readAllStandardError(), standardOutput);
        *failure = QFileInfo(program).fileName() + " " + how + (tail.isEmpty() ? "" : ": " + tail);
    }
    return status;
}

QString InheritedPath(const Descriptor& file) {
    // Clearing FD_CLOEXEC keeps the descriptor open across exec in the started program.
    const int flags = ::fcntl(file.Get(), F_GETFD);
    if (flags < 0 || ::fcntl(file.Get(), F_SETFD, flags & ~FD_CLOEXEC) != 0)
        throw OrvantoError(QStringLiteral("Descrittore %1: %2")
                               .arg(file.Get())
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
    // In the child the same number names the inherited descriptor, so this path reads the file
    // opened here.
    return QStringLiteral("/proc/self/fd/%1").arg(file.Get());
}

bool TestArchive(const QString& package, QString* failure) {
    return RunCommand(ArchiveTestCommand(package), nullptr, failure) == 0;
}

bool ExtractArchive(const QString& package, const QString& folder, bool deleteAfter,
                    QString* failure) {
    if (RunCommand(PackageUnpackCommand(package, folder), nullptr, failure) != 0)
        return false;
    QFile file(package);
    // Without deleteAfter, a successful extraction is enough; with it, a failed removal turns the
    // result false and leaves the reason.
    if (!deleteAfter || file.remove())
        return true;
    if (failure)
        *failure = OrvantoError::Failure(QStringLiteral("Eliminazione del file"), package,
                                         file.errorString())
                       .Message();
    return false;
}
