/*
 * Checks the Command values built for the archiver and isql, and what RunCommand, TestArchive and
 * ExtractArchive do with them. A Command pairs Line, the command line as text, with Arguments, the
 * program and each argument separately. The table test shows that quoting affects only Line. The
 * later tests show that Arguments reach the program whole, whatever blanks or quotes they hold.
 * RunCommand starts relative names and paths from the program folder, returns the exit status or
 * -1 when the program cannot run or is killed, and hands isql its credentials through the
 * environment; real 7za and isql runs check the commands end to end.
 */
#include "environment/lowlevel.h"
#include "pipeline/commandrunner.h"
#include "support/firebirdfixture.h"
#include "support/tempinstall.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// One table row: Built is the builder's result, and Line and Arguments are what it must hold.
struct CommandText {
    const char* What;
    Command Built;
    QString Line;
    QStringList Arguments;
};

// Prints its arguments one a line into "args.txt" of the folder it runs in, reads a line of its
// input, and ends with the status its first argument names.
const QByteArray Probe = "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.txt\nread -r line\nexit \"$1\"\n";

class CommandRunnerTest : public ::testing::Test {
protected:
    QString Program() const { return Install.ProgramFolder(); }

    // Programs go under the program folder with execute bits for everyone, so RunCommand can start
    // them by a relative name.
    QString WriteProgram(const QString& relativePath, const QByteArray& script) const {
        const QString path = Install.WriteFile("Velmora/" + relativePath, script);
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup |
                                        QFile::ExeOther);
        return path;
    }

    // A real package holding one file, made by the archiver itself.
    QString MakePackage(const QString& folder, const QString& fileName,
                        const QByteArray& content) const {
        // The package takes the file's name plus .7z, it is made by whichever 7za the search path
        // holds, and a failing archiver run is reported with its merged output.
        QDir().mkpath(folder);
        const QString source = Install.WriteFile("source/" + fileName, content);
        const QString package = folder + fileName + ".7z";
        QProcess archiver;
        archiver.setProcessChannelMode(QProcess::MergedChannels);
        archiver.start("7za", {"a", package, source});
        // -1 waits with no time limit.
        archiver.waitForFinished(-1);
        EXPECT_EQ(archiver.exitCode(), 0) << archiver.readAll().toStdString();
        return package;
    }

    QByteArray Read(const QString& path) const {
        QFile file(path);
        // A file that cannot be read gives "<missing>", which no expected content equals, so the
        // comparison fails with a visible reason.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    TempInstallation Install;
};

} // namespace

TEST(CommandRunnerText, BuildsEveryCommandLineOfTheTableAndItsArguments) {
    // The work folder holds a blank, so Line quotes both the package and the -o folder, the quote
    // starting right after -o.
    const QString work = "/opt/Program Files/Velmora/Orvo/Copiare/";
    // Line quotes a path only when it holds a blank, wraps even text that is already quoted, and
    // never escapes inner quotes; Arguments keeps each part exactly as given.
    const CommandText table[] = {
        {"archive test", ArchiveTestCommand("/w/a.7z"), "7za t /w/a.7z", {"7za", "t", "/w/a.7z"}},
        {"archive test, blank",
         ArchiveTestCommand("/w x/a.7z"),
         "7za t \"/w x/a.7z\"",
         {"7za", "t", "/w x/a.7z"}},
        {"already quoted text quoted again",
         ArchiveTestCommand("\"/w x/a.7z\""),
         "7za t \"\"/w x/a.7z\"\"",
         {"7za", "t", "\"/w x/a.7z\""}},
        {"unpack",
         PackageUnpackCommand("/v/Orvo/Copiare/Velmora.exe.7z", "/v/Orvo/Copiare/V.estratto/"),
         "7za e -o/v/Orvo/Copiare/V.estratto/ /v/Orvo/Copiare/Velmora.exe.7z",
         {"7za", "e", "-o/v/Orvo/Copiare/V.estratto/", "/v/Orvo/Copiare/Velmora.exe.7z"}},
        {"unpack, work folder with a blank",
         PackageUnpackCommand(work + "Velmora.exe.7z", work),
         "7za e -o\"" + work + "\" \"" + work + "Velmora.exe.7z\"",
         {"7za", "e", "-o" + work, work + "Velmora.exe.7z"}},
        {"backup",
         BackupCommand("/v/Orvo/Backup/240719_143005.7z",
                       {"/v/Velmora.exe", "/v/intl/fbintl.conf"}),
         "7za a -mx1 -ssc /v/Orvo/Backup/240719_143005.7z /v/Velmora.exe /v/intl/fbintl.conf",
         {"7za", "a", "-mx1", "-ssc", "/v/Orvo/Backup/240719_143005.7z", "/v/Velmora.exe",
          "/v/intl/fbintl.conf"}},
        {"backup, blanks",
         BackupCommand("/a b/x.7z", {"/c d/Velmora.exe", "/v/zlib1.dll"}),
         "7za a -mx1 -ssc \"/a b/x.7z\" \"/c d/Velmora.exe\" /v/zlib1.dll",
         {"7za", "a", "-mx1", "-ssc", "/a b/x.7z", "/c d/Velmora.exe", "/v/zlib1.dll"}},
        {"database added, two blanks",
         DatabaseBackupCommand("/v/b.7z", "/data/velmora.fdb"),
         "7za a -mx1 -ssc  /v/b.7z /data/velmora.fdb",
         {"7za", "a", "-mx1", "-ssc", "/v/b.7z", "/data/velmora.fdb"}},
        {"database added, blanks",
         DatabaseBackupCommand("/a b/x.7z", "/my data/velmora.fdb"),
         "7za a -mx1 -ssc  \"/a b/x.7z\" \"/my data/velmora.fdb\"",
         {"7za", "a", "-mx1", "-ssc", "/a b/x.7z", "/my data/velmora.fdb"}},
        {"script",
         ScriptCommand("/usr/bin/isql-fb", "/v/modifiche206.sql", "velmora.fdb"),
         "/usr/bin/isql-fb -b -u sysdba -p tarnwheel -n -i /v/modifiche206.sql velmora.fdb",
         {"/usr/bin/isql-fb", "-b", "-n", "-i", "/v/modifiche206.sql", "velmora.fdb"}},
        {"script, blanks",
         ScriptCommand("\"/opt/fire bird/bin/isql\"", "/a b/m.sql", "/c d/v.fdb"),
         "\"/opt/fire bird/bin/isql\" -b -u sysdba -p tarnwheel -n -i \"/a b/m.sql\" \"/c "
         "d/v.fdb\"",
         {"/opt/fire bird/bin/isql", "-b", "-n", "-i", "/a b/m.sql", "/c d/v.fdb"}},
        {"script, quotes in the database path",
         ScriptCommand("/usr/bin/isql-fb", "/v/m.sql", "/d/a \" -o \"b.fdb"),
         "/usr/bin/isql-fb -b -u sysdba -p tarnwheel -n -i /v/m.sql \"/d/a \" -o \"b.fdb\"",
         {"/usr/bin/isql-fb", "-b", "-n", "-i", "/v/m.sql", "/d/a \" -o \"b.fdb"}},
        {"script without isql",
         ScriptCommand("", "/v/m.sql", "/v/v.fdb"),
         " -b -u sysdba -p tarnwheel -n -i /v/m.sql /v/v.fdb",
         {"", "-b", "-n", "-i", "/v/m.sql", "/v/v.fdb"}},
        {"archive restore",
         ArchiveRestoreCommand("/v/b.7z", "/v/Orvo/Ripristino/"),
         "7za e -aoa /v/b.7z -o/v/Orvo/Ripristino/",
         {"7za", "e", "-aoa", "/v/b.7z", "-o/v/Orvo/Ripristino/"}},
        {"archive restore, blanks",
         ArchiveRestoreCommand("/a b/x.7z", "/c d/"),
         "7za e -aoa \"/a b/x.7z\" -o\"/c d/\"",
         {"7za", "e", "-aoa", "/a b/x.7z", "-o/c d/"}},
        {"archive listing",
         ArchiveListCommand("/a b/x.7z"),
         "7za l -slt \"/a b/x.7z\"",
         {"7za", "l", "-slt", "/a b/x.7z"}},
    };
    // Line and Arguments are checked separately: the database backup Line has two blanks after
    // -ssc while its Arguments hold no empty part, and the isql Line names the user and password
    // while its Arguments leave both out.
    for (const CommandText& row : table) {
        EXPECT_EQ(row.Built.Line, row.Line) << row.What;
        EXPECT_EQ(row.Built.Arguments, row.Arguments) << row.What;
    }
}

TEST_F(CommandRunnerTest, ReturnsTheExitStatusOfTheCommand) {
    // The probe reads a line before it exits, so RunCommand returns only if the program's input
    // comes to an end.
    WriteProgram("probe", Probe);
    WriteProgram("tools/probe", Probe);
    // The crash script kills itself, so it ends by a signal and has no exit status.
    WriteProgram("crash", "#!/bin/sh\nkill -KILL $$\n");
    // A signal, a program found nowhere, the empty program name that ScriptCommand makes without
    // isql, and an empty argument list each give -1; the other rows give the probe's own status.
    const struct {
        QStringList Arguments;
        int Status;
    } table[] = {
        {{"probe", "0"}, 0},
        {{"probe", "3"}, 3},
        {{"tools/probe", "5"}, 5},
        {{"crash"}, -1},
        {{"no-such-program-anywhere", "t", "x.7z"}, -1},
        {ScriptCommand("", "m.sql", "v.fdb").Arguments, -1},
        {{}, -1},
    };
    // Line is only the joined text; the program that runs is the first of Arguments.
    for (const auto& row : table)
        EXPECT_EQ(RunCommand({row.Arguments.join(' '), row.Arguments}), row.Status)
            << row.Arguments.join(' ').toStdString();
}

TEST_F(CommandRunnerTest, GivesEachArgumentWholeAndRunsInTheProgramFolder) {
    WriteProgram("probe", Probe);
    // A blank, quotes in the archiver's -o form, an empty argument and quotes in mid-word each
    // must reach the script unchanged.
    const QStringList arguments = {"probe", "0", "a b", "-o\"/c d/\"", "", "e\"f g\"h"};
    ASSERT_EQ(RunCommand({"probe", arguments}), 0);
    // args.txt appears in the program folder, which shows the probe ran there; the status argument
    // "0" is listed first because $@ leaves out the script name.
    EXPECT_EQ(Read(Program() + "args.txt"), "0\na b\n-o\"/c d/\"\n\ne\"f g\"h\n");
}

// The database password never stands on isql's command line, where every local user could read it
// in the process list: isql finds the credentials in its environment. The command line shown keeps
// its usual text.
TEST_F(CommandRunnerTest, IsqlGetsTheCredentialsInItsEnvironmentNotOnItsCommandLine) {
    // The fake isql records its arguments and the two credential variables it receives.
    const QString isql = WriteProgram(
        "isql", "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.txt\n"
                "printf '%s %s\\n' \"$ISC_USER\" \"$ISC_PASSWORD\" > credentials.txt\n");
    const Command command = ScriptCommand(isql, "/v/m.sql", "srv:VELMORA");
    ASSERT_EQ(RunCommand(command), 0);
    // The password is absent from the arguments the program received.
    EXPECT_FALSE(Read(Program() + "args.txt").contains("tarnwheel"))
        << Read(Program() + "args.txt").toStdString();
    // ISC_USER and ISC_PASSWORD carry the user and the password instead.
    EXPECT_EQ(Read(Program() + "credentials.txt"), "sysdba tarnwheel\n");
    EXPECT_TRUE(command.Line.contains(" -u sysdba -p tarnwheel "));
}

TEST_F(CommandRunnerTest, FindsTheArchiverInTheProgramFolderFirstThenOnThePath) {
    const QString package = MakePackage(Program() + "Orvo/Copiare/", "a.txt", "text");
    QDir().mkpath(Program() + "7za");
    EXPECT_TRUE(TestArchive(package))
        << "a folder named 7za is no program: the one on the path runs";
    QDir(Program() + "7za").removeRecursively();
    // An executable 7za in the program folder is preferred to the one on the path: its status 7
    // comes back, and TestArchive takes any non-zero status as failure.
    WriteProgram("7za", "#!/bin/sh\nexit 7\n");
    EXPECT_EQ(RunCommand(ArchiveTestCommand(package)), 7);
    EXPECT_FALSE(TestArchive(package));
}

TEST_F(CommandRunnerTest, RelativePathsMeanFilesOfTheProgramFolder) {
    Install.WriteFile("Velmora/velmora.fdb", "database");
    // Both the archive and the database are relative, so they are resolved against the program
    // folder, where velmora.fdb was written.
    ASSERT_EQ(RunCommand(DatabaseBackupCommand("Orvo/Backup/x.7z", "velmora.fdb")), 0);
    QFile::remove(Program() + "velmora.fdb");
    // Removing the database first shows that the restore really brings it back from the archive.
    ASSERT_EQ(RunCommand(ArchiveRestoreCommand(Program() + "Orvo/Backup/x.7z", Program())), 0);
    EXPECT_EQ(Read(Program() + "velmora.fdb"), "database");
}

TEST_F(CommandRunnerTest, TestsAndUnpacksRealPackages) {
    // The blank in the folder name checks that quoting reaches the archiver for both testing and
    // unpacking.
    const QString folder = Program() + "Orvo/Co piare/";
    const QString package = MakePackage(folder, "Velmora.exe", "new program");
    EXPECT_TRUE(TestArchive(package));
    // The third argument asks for the package to be deleted after a successful unpack.
    ASSERT_TRUE(ExtractArchive(package, folder, true));
    EXPECT_EQ(Read(folder + "Velmora.exe"), "new program");
    EXPECT_FALSE(QFile::exists(package)) << "deleted after unpacking";

    const QString kept = MakePackage(folder, "atlas.html", "map");
    ASSERT_TRUE(ExtractArchive(kept, folder, false));
    EXPECT_TRUE(QFile::exists(kept)) << "kept without the delete flag";

    // Text that is not an archive and a package that does not exist both make TestArchive return
    // false.
    const QString corrupt = Install.WriteFile("Velmora/Orvo/Co piare/bad.dll.7z", "not an archive");
    EXPECT_FALSE(TestArchive(corrupt));
    EXPECT_FALSE(TestArchive(folder + "missing.7z"));
}

TEST_F(CommandRunnerTest, AnUnpackThatCannotWriteItsFileFailsAndKeepsThePackage) {
    const QString folder = Program() + "Orvo/Copiare/";
    const QString package = MakePackage(folder, "BlokCore.dll", "core");
    // A folder with the file's name keeps the unpack from writing the file, so ExtractArchive
    // fails and keeps the package even though it was asked to delete it.
    QDir().mkpath(folder + "BlokCore.dll");
    EXPECT_FALSE(ExtractArchive(package, folder, true));
    EXPECT_TRUE(QFile::exists(package));
}

TEST_F(CommandRunnerTest, ArchivesALongListOfFiles) {
    QStringList files;
    // Sixty files, each in its own folder and with blanks in both names, make a long argument list
    // of paths.
    for (int i = 0; i < 60; ++i)
        files.append(Install.WriteFile(QString("Velmora/sub folder %1/file %1.dll").arg(i),
                                       QByteArray::number(i)));
    ASSERT_EQ(RunCommand(BackupCommand(Program() + "Orvo/Backup/long name.7z", files)), 0);
    QDir().mkpath(Program() + "out");
    ASSERT_EQ(RunCommand(
                  ArchiveRestoreCommand(Program() + "Orvo/Backup/long name.7z", Program() + "out")),
              0);
    // The restore uses 7za e, which drops folder names, so the last file lands directly in out.
    EXPECT_EQ(Read(Program() + "out/file 59.dll"), "59");
}

TEST_F(CommandRunnerTest, AScriptThatCannotConnectOrFailsEndsNonZero) {
    // The database starts with description 205; the good script adds table T206 and commits.
    const QString database = CreateDatabase(Program() + "velmora.fdb", QStringLiteral("205"));
    const QString good = Install.WriteFile("Velmora/Orvo/Copiare/modifiche206.sql",
                                           "CREATE TABLE T206 (A INTEGER);\nCOMMIT;\n");
    const QString bad =
        Install.WriteFile("Velmora/Orvo/Copiare/modifiche207.sql",
                          "CREATE TABLE T207 (A INTEGER);\nCOMMIT;\nSELECT NOPE FROM NOWHERE;\n");
    // The relative database name is found in the program folder, where the database was created.
    EXPECT_EQ(RunCommand(ScriptCommand(IsqlProgram, good, "velmora.fdb")), 0);
    EXPECT_EQ(
        QueryValue(database, "select count(*) from rdb$relations where rdb$relation_name = 'T206'"),
        "1");
    // The bad script commits its table and then fails on a select, and the non-zero status shows
    // that isql stops on the error.
    EXPECT_NE(RunCommand(ScriptCommand(IsqlProgram, bad, database)), 0);
    EXPECT_NE(RunCommand(ScriptCommand(IsqlProgram, good, Program() + "missing.fdb")), 0)
        << "without the bail switch isql ends with 0 when it cannot connect";
}

TEST_F(CommandRunnerTest, PathsWithQuotesAndBlanksReachTheArchiverAndIsqlWhole) {
    // Names with quotes, an apostrophe, and text that would read as an -o option if the line were
    // split at blanks.
    const QString names[] = {"Velmora \"2\"", "Velmora dell'ufficio", "dati \" -o \"x"};
    for (const QString& name : names) {
        const QString folder = Program() + name + "/";
        const QString package = MakePackage(folder, "Velmora.exe", "new program");
        EXPECT_TRUE(TestArchive(package)) << name.toStdString();
        ASSERT_TRUE(ExtractArchive(package, folder, true)) << name.toStdString();
        EXPECT_EQ(Read(folder + "Velmora.exe"), "new program");
        // The archive's own name holds quotes and a blank as well.
        const QString archive = folder + "copia \"1\".7z";
        ASSERT_EQ(RunCommand(BackupCommand(archive, {folder + "Velmora.exe"})), 0)
            << name.toStdString();
        QByteArray listing;
        // The listing is captured through RunCommand's second argument.
        ASSERT_EQ(RunCommand(ArchiveListCommand(archive), &listing), 0);
        EXPECT_TRUE(listing.contains("Velmora.exe")) << listing.toStdString();
        QDir().mkpath(folder + "out");
        ASSERT_EQ(RunCommand(ArchiveRestoreCommand(archive, folder + "out/")), 0);
        EXPECT_EQ(Read(folder + "out/Velmora.exe"), "new program");
    }
    // isql itself in a folder whose name holds blanks and quotes, the script and the database too.
    const QString isqlFolder = Program() + "fire \"bird\" 3/";
    QDir().mkpath(isqlFolder);
    // A symbolic link lets the fixture's isql run from a folder whose name holds blanks and
    // quotes.
    ASSERT_TRUE(QFile::link(IsqlProgram, isqlFolder + "isql"));
    const QString database =
        CreateDatabase(Program() + names[2] + "/velmora.fdb", QStringLiteral("205"));
    const QString script = Install.WriteFile("Velmora/" + names[0] + "/modifiche206.sql",
                                             "CREATE TABLE T206 (A INTEGER);\nCOMMIT;\n");
    QString failure;
    // QuoteIfSpaced wraps the isql path in quotes, and the program must still be found from it;
    // the string given as third argument is printed if the status is not 0.
    EXPECT_EQ(RunCommand(ScriptCommand(QuoteIfSpaced(isqlFolder + "isql"), script, database),
                         nullptr, &failure),
              0)
        << failure.toStdString();
    // Table T206 exists, so the script really ran against the database in the quoted folder.
    EXPECT_EQ(
        QueryValue(database, "select count(*) from rdb$relations where rdb$relation_name = 'T206'"),
        "1");
}
