/*
 * Runs AnalyseEnvironment over a throwaway installation and checks both the Italian log lines it
 * reports and what it stores in RunState. Each test lays out alias files, database files and
 * Firebird folders with TempInstallation. It then points the Firebird folder lookup at one of
 * them, or at none, through OverrideFirebirdFolder, and calls Analyse with a connection parameter.
 * The expected logs show the order of the search: the program folder's alias files, then database
 * files in that folder, then the Firebird folder and its alias files, the installation type, and
 * last the isql command.
 */
#include "catalogue/runstate.h"
#include "environment/analysis.h"
#include "environment/databaseconnection.h"
#include "environment/lowlevel.h"
#include "support/tempinstall.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class AnalysisTest : public ::testing::Test {
protected:
    // Sets the parameter on the shared connection before each run, so one fixture can be analysed
    // several times, as the root test does; every log line is collected in the order it was
    // reported.
    QStringList Analyse(const QString& connectionParameter) {
        Connection.SetDatabase(connectionParameter);
        QStringList log;
        AnalyseEnvironment(Run, Connection, [&log](const QString& line) { log.append(line); });
        return log;
    }

    // A Firebird folder with an executable isql in its bin folder.
    QString MakeFirebirdFolder(const QString& relative) {
        // An executable script at bin/isql is enough for the analysis to report this isql as
        // available.
        const QString isql = Install.WriteFile(relative + "/bin/isql", "#!/bin/sh\n");
        QFile::setPermissions(isql, QFile::permissions(isql) | QFile::ExeOwner);
        // The returned folder ends with a slash, so the tests append "bin/isql" to it directly.
        return Install.Root() + "/" + relative + "/";
    }

    TempInstallation Install;
    RunState Run;
    FirebirdConnection Connection;
};

} // namespace

TEST_F(AnalysisTest, TakesTheDatabaseFromTheProgramFoldersAliasFile) {
    // The first line that names the alias wins even though it starts with '#', so /old.fdb is
    // taken over the later /srv/db path.
    Install.WriteFile("Velmora/databases.conf",
                      "# VELMORA = /old.fdb\nVELMORA = /srv/db/velmora.fdb {\n}\n");
    const QString firebird = MakeFirebirdFolder("fb");
    // This alias file in the Firebird folder must not be used once the program folder's file has
    // given a path.
    Install.WriteFile("fb/databases.conf", "VELMORA = /never/read.fdb\n");
    OverrideFirebirdFolder(firebird);
    const QStringList log = Analyse("VELMORA");
    const QStringList expected = {
        "Inizio analisi ambiente",
        "Percorso applicazione " + Install.ProgramFolder(),
        "Analisi file databases.conf",
        "  Parsing '# VELMORA = /old.fdb'",
        "  DB individuato (/old.fdb)",
        "Identificazione cartella Firebird",
        "  Individuata (" + firebird + ")",
        "Identificazione tipo installazione",
        "  Embedded",
        "Identificazione comando ISQL",
        "  Disponibile (" + firebird + "bin/isql)",
    };
    // Comparing the whole log fixes the order of the steps and shows that the folder search and
    // the Firebird alias files are skipped once a path is found.
    EXPECT_EQ(log, expected);
    EXPECT_EQ(Run.DatabasePath, QString("/old.fdb")) << "a comment line holding the alias counts";
    EXPECT_EQ(Run.IsqlCommand, firebird + "bin/isql");
    // A parameter that names no host makes the run embedded, while the "localhost:" parameter of
    // the next test gives Client/Server.
    EXPECT_TRUE(Run.Embedded());
    // Info holds the same findings again; ArchivioPos matches DatabasePath and ComandoIsql matches
    // IsqlCommand.
    EXPECT_EQ(Run.Info.ApplicationPath, Install.ProgramFolder());
    EXPECT_EQ(Run.Info.FirebirdDirectory, firebird);
    EXPECT_EQ(Run.Info.ArchivioPos, QString("/old.fdb"));
    EXPECT_EQ(Run.Info.ComandoIsql, firebird + "bin/isql");
}

TEST_F(AnalysisTest, SearchesTheProgramFolderSkippingSecurityDatabases) {
    // Neither security4.fdb nor the folder named archivio.fdb is what the search reports;
    // velmora.fdb is chosen over zeta.fdb.
    Install.WriteFile("Velmora/security4.fdb", "");
    Install.WriteFile("Velmora/velmora.fdb", "");
    Install.WriteFile("Velmora/zeta.fdb", "");
    QDir().mkpath(Install.ProgramFolder() + "archivio.fdb");
    // An empty override stands for no Firebird folder at all.
    OverrideFirebirdFolder(QString());
    const QStringList log = Analyse("localhost:VELMORA");
    // After the start and program folder entries, both alias files of the program folder are
    // reported absent before the folder search begins.
    EXPECT_EQ(log.mid(2, 5), QStringList({"Analisi file databases.conf", "  Non presente",
                                          "Analisi file aliases.conf", "  Non presente",
                                          "Ricerca DB nella cartella dell'applicazione"}));
    EXPECT_EQ(log.value(7), QString("  Individuato (velmora.fdb)"));
    // The found file is stored by its bare name, not as a full path.
    EXPECT_EQ(Run.DatabasePath, QString("velmora.fdb"));
    EXPECT_TRUE(log.contains("  Client/Server"));
    EXPECT_FALSE(Run.Embedded());
}

TEST_F(AnalysisTest, FallsBackToTheFirebirdFoldersAliasFile) {
    // Upper case SECURITY3.FDB is skipped as well, so the folder search finds nothing and the
    // Firebird folder is tried next.
    Install.WriteFile("Velmora/SECURITY3.FDB", "");
    const QString firebird = MakeFirebirdFolder("Program Files/Firebird");
    Install.WriteFile("Program Files/Firebird/aliases.conf", "VELMORA = /srv/velmora.fdb\n");
    OverrideFirebirdFolder(firebird);
    const QStringList log = Analyse("VELMORA");
    // The entry is looked up because the lines before it depend on which alias files exist; the
    // assertion stops the test before a slice is taken after a missing entry.
    const int search = static_cast<int>(log.indexOf("Ricerca DB nella cartella dell'applicazione"));
    ASSERT_GE(search, 0);
    EXPECT_EQ(log.mid(search + 1, 7),
              QStringList({"  Non individuato", "Identificazione cartella Firebird",
                           "  Individuata (" + firebird + ")", "Analisi file databases.conf",
                           "  Non presente", "Analisi file aliases.conf",
                           "  Parsing 'VELMORA = /srv/velmora.fdb'"}));
    EXPECT_EQ(Run.DatabasePath, QString("/srv/velmora.fdb"));
    EXPECT_EQ(Run.IsqlCommand, "\"" + firebird + "bin/isql\"") << "a folder with a blank is quoted";
}

TEST_F(AnalysisTest, ReportsWhatItCannotFind) {
    OverrideFirebirdFolder(QString());
    // PATH names a folder that does not exist, so no isql can be found on the search path either.
    Install.Environment().Set("PATH", Install.Root() + "/empty");
    // A full path to a file that was never written: the database is reported as not found ("Non
    // individuato") and so is the Firebird folder ("Non individuata").
    const QStringList log = Analyse(Install.ProgramFolder() + "maindb.fdb");
    EXPECT_TRUE(log.contains("  Non individuato"));
    EXPECT_TRUE(log.contains("  Non individuata"));
    EXPECT_EQ(log.mid(log.size() - 2),
              QStringList({"Identificazione comando ISQL", "  Non disponibile"}));
    EXPECT_EQ(Run.DatabasePath, QString());
    EXPECT_EQ(Run.IsqlCommand, QString());
    // A missing Firebird folder or isql is stored as "N/D" in Info, while a missing database
    // leaves ArchivioPos empty.
    EXPECT_EQ(Run.Info.FirebirdDirectory, QString("N/D"));
    EXPECT_EQ(Run.Info.ComandoIsql, QString("N/D"));
    EXPECT_EQ(Run.Info.ArchivioPos, QString());
}

TEST_F(AnalysisTest, FindsIsqlOnTheSearchPathWithoutAFirebirdFolder) {
    OverrideFirebirdFolder(QString());
    // The name isql-fb on the search path is accepted, and IsqlCommand is that full path,
    // unquoted.
    const QString isql = Install.WriteFile("tools/isql-fb", "#!/bin/sh\n");
    QFile::setPermissions(isql, QFile::permissions(isql) | QFile::ExeOwner);
    Install.Environment().Set("PATH", Install.Root() + "/tools");
    Analyse("VELMORA");
    EXPECT_EQ(Run.IsqlCommand, isql);
}

// A root run installs what the program folder and the backup folder hold: the analysis names
// either when every user may write it, and says nothing of modes that are the owner's or a
// group's.
TEST_F(AnalysisTest, NamesAProgramOrBackupFolderThatEveryUserMayWrite) {
    // geteuid is the effective user, so a run through sudo counts as root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the warning is for runs by root";
    const QString program = Install.ProgramFolder();
    QDir().mkpath(program + "Orvo/Backup");
    const struct {
        const char* Case;
        QFile::Permissions Program;
        QFile::Permissions Backup;
        QStringList Named;
    } table[] = {
        {"owner and group only", QFile::Permissions(0x7750), QFile::Permissions(0x7700), {}},
        {"a program folder every user may write",
         QFile::Permissions(0x7777),
         QFile::Permissions(0x7700),
         {program}},
        {"a backup disk every user may write",
         QFile::Permissions(0x7755),
         QFile::Permissions(0x7777),
         {program + "Orvo/Backup/"}},
    };
    for (const auto& row : table) {
        ASSERT_TRUE(QFile::setPermissions(program, row.Program));
        ASSERT_TRUE(QFile::setPermissions(program + "Orvo/Backup", row.Backup));
        QStringList named;
        for (const QString& line : Analyse("velmora.fdb")) {
            // The two leading blanks make two empty fields, so section 5 is the sixth
            // blank-separated field, the folder path that the warning names.
            if (line.startsWith("  Attenzione: "))
                named.append(line.section(' ', 5, 5));
        }
        EXPECT_EQ(named, row.Named) << row.Case;
    }
    // Puts the program folder back to a mode that no other user may write.
    QFile::setPermissions(program, QFile::Permissions(0x7755));
}
