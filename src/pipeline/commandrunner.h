#pragma once

#include <QString>
#include <QStringList>

class Descriptor;

// The archiver's program name on command lines ("7za.exe" / "7za" on Windows). It is looked up
// in the program folder first, then along the search path.
inline const QString ArchiverProgram = QStringLiteral("7za");

// A command of the archiver or of isql: its command line, the text that is shown and logged, in
// which paths holding a blank stand in double quotes; and the arguments it is started with, the
// program first, each path whole whatever it holds (quotes, blanks), never split again.
struct Command {
    QString Line;
    QStringList Arguments;
    // Variables ("NAME=value") added to the program's environment: isql's credentials, which a
    // command line would show to every local user in the process list.
    QStringList Environment = {};
};

Command ArchiveTestCommand(const QString& package);
// Unpacks the package, without folders, into the folder.
Command PackageUnpackCommand(const QString& package, const QString& folder);
Command BackupCommand(const QString& archive, const QStringList& files);
Command DatabaseBackupCommand(const QString& archive, const QString& database);
// isql stops at the first error (-b), so a script that fails or cannot connect ends non-zero. The
// line shows the user and password options; isql is given them in ISC_USER and ISC_PASSWORD.
// `isqlCommand` is the isql path as the environment analysis shows it (quoted when it holds a
// blank).
Command ScriptCommand(const QString& isqlCommand, const QString& script, const QString& database);
// Unpacks every file of the archive, without folders, into the target folder, overwriting.
Command ArchiveRestoreCommand(const QString& archive, const QString& targetFolder);
// Lists the archive's entries, one block of "Name = value" lines each.
Command ArchiveListCommand(const QString& archive);

// Runs a command without a shell and waits for its end, however long it takes. A bare program
// name is looked up in the program folder, then along the search path. The command runs in the
// program folder with no input; its output is not kept, its error output goes to ours, or into
// `output` when it is given. The command ends with the updater, so that nothing it started goes on
// changing the installation after an interruption, and a request to stop the run ends it at once
// (core/stoprequest.h: under a shield, only a second request) and throws RunStopped. Returns the
// exit status, -1 when the program cannot start or crashes. With `failure`, a command that does not
// succeed leaves there the reason: the program, its exit status and the last lines it wrote.
int RunCommand(const Command& command, QByteArray* output = nullptr, QString* failure = nullptr);

// The path by which a program that RunCommand starts reads the open file: "/proc/self/fd/N", the
// handle made inheritable. The program reads the file that was opened, whatever is put at its
// name later and whatever quotes that name holds. Throws OrvantoError when the handle cannot be
// made inheritable.
QString InheritedPath(const Descriptor& file);

// True when the archiver finds the package sound; `failure` as for RunCommand.
bool TestArchive(const QString& package, QString* failure = nullptr);
// Unpacks the package into the folder; with deleteAfter the package file must then be deleted
// as well for the result to be true. `failure` as for RunCommand.
bool ExtractArchive(const QString& package, const QString& folder, bool deleteAfter,
                    QString* failure = nullptr);
