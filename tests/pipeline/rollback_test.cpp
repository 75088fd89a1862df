/*
 * Tests RestoreBackup and RollBack against archives made by MakeBackup in a temporary installation
 * with a Firebird database. The fixture writes and reads files in the program folder, makes a
 * backup and returns its path, stamps a step into the database description through isql, and marks
 * a schema script as due. The tests trace what a restore puts back and what it sets aside as .bak,
 * and when the database comes back. Missing, damaged, swapped and hand-made archives must be
 * refused with nothing changed. The restore must also keep the updater and report a lack of space
 * to unpack.
 */
#include "catalogue/requiredfiles.h"
#include "pipeline/backup.h"
#include "pipeline/journal.h"
#include "pipeline/rollback.h"
#include "support/firebirdfixture.h"
#include "support/smalldisk.h"
#include "support/updatesite.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// SetSchema stores its step in the database description, so this query shows which copy of the
// database is in place.
const QString DescriptionQuery =
    QStringLiteral("select cast(rdb$description as varchar(40)) as STEP from rdb$database");

class RollbackTest : public ::testing::Test {
protected:
    void Install(const QString& relativePath, const QByteArray& content) {
        Site.Install.WriteFile("Velmora/" + relativePath, content);
    }

    QByteArray Installed(const QString& relativePath) const {
        QFile file(Site.Install.ProgramFolder() + relativePath);
        // Returning "<missing>" lets the expectation tables check a file's absence as if it were
        // content.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QString Backup() {
        UpdateJournal made;
        // EXPECT_TRUE is used because gtest's ASSERT macros only work in functions that return
        // void.
        EXPECT_TRUE(MakeBackup(Site.Steps, made));
        return made.Archive;
    }

    void SetSchema(const QString& step) {
        // COMMENT ON DATABASE sets rdb$description, the field that DescriptionQuery reads back.
        // The COMMIT makes the change visible to later connections.
        RunIsql(Site.DatabaseFile(), "COMMENT ON DATABASE IS '" + step + "';\nCOMMIT;\n");
    }

    void DueScript() {
        // With a schema script due, the later tests show that MakeBackup puts the database in the
        // archive. In PutsBackTheDatabase, the row without a due script keeps step 206.
        Site.Run.Checklist = {{Component::Schema, {}, true}};
        Site.Run.RequiredFiles.append({Component::Schema, "modifiche206.sql", "", false});
    }

    UpdateSite Site;
};

} // namespace

TEST_F(RollbackTest, ARestorePutsBackEveryArchivedFileAndTheVersionKeepingThePresentOnesAside) {
    // The backup folder lies inside the program folder and has a space in its name.
    Site.Run.BackupFolder = Site.Install.ProgramFolder() + "Orvo/Back up/";
    Install("Velmora.exe", "program 1");
    Install("BlokCore.dll", "core 1");
    Install("BlokStock.dll", "stock 1");
    Install("intl/fbintl.conf", "intl 1");
    Install("Orvanto", "updater 1");
    Install("7za.exe", "archiver 1");
    Install("velmora.ini", "[PRINCIPALE]\r\nVersione=3.11.0\r\nTema=chiaro\r\n");
    const QString archive = Backup();

    // Between the backup and the restore: three files change, one is deleted, one is added, the
    // settings change and a stale .bak appears.
    Install("Velmora.exe", "program 2");
    Install("Velmora.bak", "older kept copy");
    Install("BlokCore.dll", "core 2");
    QFile::remove(Site.Install.ProgramFolder() + "BlokStock.dll");
    Install("Orvanto", "updater 2");
    Install("7za.exe", "archiver 2");
    Install("BlokJobs.dll", "jobs, installed after the backup");
    Install("velmora.ini", "[PRINCIPALE]\r\nVersione=3.12.0\r\nTema=scuro\r\n");

    EXPECT_EQ(RestoreBackup(Site.Steps, archive), RollbackResult::Done);
    // Traced from the steps above. The program, the core and the updater come back, and their
    // present copies become .bak, replacing the stale Velmora.bak. The deleted stock file returns
    // with no .bak. The unchanged intl file still gets a .bak. The archiver stays at version 2
    // with no .bak. The file added after the backup is moved to .bak.
    const struct {
        const char* File;
        QByteArray Content;
    } expected[] = {
        {"Velmora.exe", "program 1"},
        {"Velmora.bak", "program 2"},
        {"BlokCore.dll", "core 1"},
        {"BlokCore.bak", "core 2"},
        {"BlokStock.dll", "stock 1"},
        {"intl/fbintl.conf", "intl 1"},
        {"intl/fbintl.bak", "intl 1"},
        {"Orvanto", "updater 1"},
        {"Orvanto.bak", "updater 2"},
        {"7za.exe", "archiver 2"},
        {"7za.bak", "<missing>"},
        {"BlokJobs.dll", "<missing>"},
        {"BlokJobs.bak", "jobs, installed after the backup"},
        // Only the version comes back; the rest stays as the person left it.
        {"velmora.ini", "[PRINCIPALE]\r\nVersione=3.11.0\r\nTema=scuro\r\n"},
    };
    for (const auto& file : expected)
        EXPECT_EQ(Installed(file.File).toStdString(), file.Content.toStdString()) << file.File;
}

TEST_F(RollbackTest, PutsBackTheDatabaseOnlyFromAnArchiveThatHoldsIt) {
    const struct {
        const char* Case;
        bool ScriptDue;
        QString DatabasePath;
        QString Schema;
    } table[] = {
        {"archive with the database", true, Site.DatabaseFile(), "205"},
        {"relative database path", true, "velmora.fdb", "205"},
        {"archive without the database", false, Site.DatabaseFile(), "206"},
        {"no database path", true, "", "206"},
    };
    Install("Velmora.exe", "program 1");
    for (const auto& row : table) {
        // Rebuilt for every row, because DueScript appends to RequiredFiles.
        BuildRequiredFiles(Site.Run.RequiredFiles);
        Site.Run.Checklist.clear();
        if (row.ScriptDue)
            DueScript();
        SetSchema("205");
        // The backup is made with the real database path, so whether the archive holds the
        // database depends on ScriptDue alone. The row's path takes effect only for the restore.
        Site.Run.DatabasePath = Site.DatabaseFile();
        const QString archive = Backup();
        SetSchema("206");
        // Opens the fixture's connection, so that the restore below is seen to close it.
        ASSERT_TRUE(Site.Connection.QueryText(DescriptionQuery, "STEP").has_value()) << row.Case;
        Site.Run.DatabasePath = row.DatabasePath;

        EXPECT_EQ(RestoreBackup(Site.Steps, archive), RollbackResult::Done) << row.Case;
        // The restore leaves the connection closed. A new query through it then sees the same
        // restored step as a fresh isql query.
        EXPECT_FALSE(Site.Connection.IsConnected()) << row.Case;
        EXPECT_EQ(QueryValue(Site.DatabaseFile(), DescriptionQuery), row.Schema) << row.Case;
        EXPECT_EQ(Site.Connection.QueryText(DescriptionQuery, "STEP"), row.Schema) << row.Case;
        Site.Connection.Close();
        // Each row starts with an empty backup folder.
        QDir(Site.Run.BackupFolder).removeRecursively();
    }
}

TEST_F(RollbackTest, AnArchiveThatIsMissingOrDamagedChangesNothing) {
    // A damaged archive still yields files, damaged ones, when it is unpacked.
    QByteArray program;
    // Builds text of varied numbers for the program file; the damaged archive below comes from a
    // backup of it.
    for (int i = 0; i < 5000; ++i)
        program += QByteArray::number(i * 7919 % 10007) + ' ';
    Install("Velmora.exe", program);
    Install("BlokCore.dll", "core 1");
    DueScript();
    const QString damaged = Backup();
    QFile file(damaged);
    // Overwrites 16 bytes at offset 200 of the real archive. As the comment above says, unpacking
    // it still yields files, but damaged ones.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(200) &&
                file.write("XXXXXXXXXXXXXXXX") == 16);
    file.close();
    const QString notAnArchive =
        Site.Install.WriteFile("Velmora/Orvo/Backup/240719_143005.7z", "not an archive");

    Install("Velmora.exe", "program 2");
    Install("BlokCore.dll", "core 2");
    SetSchema("206");
    for (const QString& archive :
         {Site.Run.BackupFolder + "240718_143005.7z", notAnArchive, damaged}) {
        EXPECT_EQ(RestoreBackup(Site.Steps, archive), RollbackResult::ArchiveUnusable);
        EXPECT_EQ(Installed("Velmora.exe"), "program 2") << archive.toStdString();
        EXPECT_EQ(Installed("BlokCore.dll"), "core 2") << archive.toStdString();
        EXPECT_EQ(QDir(Site.Install.ProgramFolder()).entryList({"*.bak"}), QStringList())
            << archive.toStdString();
        EXPECT_EQ(QueryValue(Site.DatabaseFile(), DescriptionQuery), "206")
            << archive.toStdString();
    }
}

// An archive put in place of the one a backup wrote (by someone who may write the backup folder)
// is never installed, by the rollback of the update nor by a restore: the journal and the records
// of the backups hold the SHA-256 it was written with.
TEST_F(RollbackTest, AnArchiveSwappedAfterTheBackupIsRefusedByTheRollbackAndTheRestore) {
    Install("Velmora.exe", "program 1");
    Install("Orvanto", "updater 1");
    UpdateJournal made;
    ASSERT_TRUE(MakeBackup(Site.Steps, made));
    // The intruder's archive: a sound one, with its own Orvanto.
    const QString intruder = Site.Install.WriteFile("intruso/Orvanto", "an intruder's updater");
    ASSERT_TRUE(QFile::remove(made.Archive));
    // The archive is rebuilt at the same path as a valid 7z archive that holds only the intruder's
    // updater. Only its content differs from what the backup recorded.
    ASSERT_EQ(QProcess::execute("7za", {"a", "-bso0", made.Archive, intruder}), 0);
    Install("Orvanto", "updater 2");

    EXPECT_EQ(RollBack(Site.Steps, made), RollbackResult::ArchiveUnusable);
    EXPECT_EQ(Installed("Orvanto"), "updater 2");
    EXPECT_EQ(RestoreBackup(Site.Steps, made.Archive), RollbackResult::ArchiveUnusable);
    EXPECT_EQ(Installed("Orvanto"), "updater 2");
    // The refusals leave no journal behind.
    EXPECT_FALSE(QFile::exists(JournalPath()));
}

// An archive put in the backup folder by hand must be a whole backup of this installation: one
// that lacks Velmora or the updater, or that holds a link, is refused before anything changes.
TEST_F(RollbackTest, ARestoreRefusesAHandPlacedArchiveThatIsNoWholeBackup) {
    Install("Velmora.exe", "program 2");
    Install("BlokCore.dll", "core 2");
    Install("Orvanto", "updater 2");
    Install("velmora.ini", "[PRINCIPALE]\r\nVersione=3.12.0\r\n");
    // The archives are built from this folder, outside the program folder, with entry names
    // relative to it.
    const QString source = Site.Install.Root() + "/archiviati/";
    Site.Install.WriteFile("archiviati/Velmora.exe", "program 1");
    Site.Install.WriteFile("archiviati/Orvanto", "updater 1");
    Site.Install.WriteFile("archiviati/velmora.ini", "[PRINCIPALE]\r\nVersione=3.11.0\r\n");
    // BlokCore.dll becomes a link to an absolute system path, and relative/Velmora.exe a link that
    // climbs one folder.
    ASSERT_TRUE(QFile::link("/etc/passwd", source + "BlokCore.dll"));
    ASSERT_TRUE(QDir().mkpath(source + "relative") &&
                QFile::link("../Velmora.exe", source + "relative/Velmora.exe"));
    const struct {
        const char* Case;
        QStringList Entries;
    } table[] = {
        {"the settings only", {"velmora.ini"}},
        {"no updater", {"Velmora.exe", "velmora.ini"}},
        {"a link to an absolute path", {"Velmora.exe", "Orvanto", "BlokCore.dll"}},
        {"a relative link", {"Orvanto", "relative/Velmora.exe"}},
    };
    int made = 0;
    for (const auto& row : table) {
        SCOPED_TRACE(row.Case);
        // The counter gives each row its own archive name, differing in one digit.
        const QString archive = Site.Run.BackupFolder + QString("24071%1_143005.7z").arg(made++);
        QDir().mkpath(Site.Run.BackupFolder);
        QProcess archiver;
        archiver.setWorkingDirectory(source);
        // The -snl switch makes 7za store links as links instead of the files they point to, so
        // the link rows really hold links.
        archiver.start("7za", QStringList{"a", "-bso0", "-snl", archive} + row.Entries);
        ASSERT_TRUE(archiver.waitForFinished() && archiver.exitCode() == 0);

        EXPECT_EQ(RestoreBackup(Site.Steps, archive), RollbackResult::ArchiveUnusable);
        EXPECT_EQ(Installed("Velmora.exe"), "program 2");
        EXPECT_EQ(Installed("BlokCore.dll"), "core 2");
        EXPECT_EQ(Installed("Orvanto"), "updater 2");
        EXPECT_TRUE(Installed("velmora.ini").contains("3.12.0"));
        EXPECT_EQ(QDir(Site.Install.ProgramFolder()).entryList({"*.bak"}), QStringList());
        // A refusal leaves no staging folder and no journal.
        EXPECT_FALSE(QFileInfo::exists(StagingFolder()));
        EXPECT_FALSE(QFile::exists(JournalPath()));
    }
}

// A restore never leaves the installation without its updater, even when the archive (an
// earlier installation's) lacks a file the update added.
TEST_F(RollbackTest, ARestoreNeverMovesTheUpdaterAside) {
    Install("Velmora.exe", "program 1");
    // This archive is made while no updater is installed. The restore must leave the updater
    // installed later in place, not move it aside as a file the archive lacks.
    const QString archive = Backup();
    Install("Orvanto", "updater 2");
    EXPECT_EQ(RestoreBackup(Site.Steps, archive), RollbackResult::Done);
    EXPECT_EQ(Installed("Orvanto"), "updater 2");
}

// Too little space to unpack the archive: the restore says so before writing, and whatever an
// unpacking wrote is gone again; the installation stays as it was.
TEST_F(RollbackTest, ARestoreWithoutSpaceToUnpackChangesNothingAndLeavesNothing) {
    QByteArray large(256 * 1024, '\0');
    for (int i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 2654435761u) >> 13);
    Install("Velmora.exe", large);
    Install("Orvanto", "updater 1");
    const QString archive = Backup();
    Install("Velmora.exe", "program 2");
    const QString staging = StagingFolder();
    QDir().mkpath(staging);
    // Mounts a small tmpfs of size 128 on the staging folder. Without root the mount fails and the
    // test is skipped.
    SmallDisk disk(staging, 128);
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";

    EXPECT_EQ(RestoreBackup(Site.Steps, archive), RollbackResult::StagingFailed);
    // The logged reasons must name the shortage of space. Staging is left empty, including hidden
    // entries, and no journal is written.
    EXPECT_TRUE(Site.Log.TakeReasons().contains("spazio")) << "the shortage is named";
    EXPECT_EQ(Installed("Velmora.exe"), "program 2");
    EXPECT_EQ(QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    EXPECT_FALSE(QFile::exists(JournalPath()));
}
