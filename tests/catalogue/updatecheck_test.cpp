/*
 * Exercises the update check run by ActionControllaExecute against a local UpdateSite, which
 * serves a catalogue and .7z packages and also holds the installation, the run state and a record
 * of the UI. Each test writes a catalogue, adjusts run settings such as ShowAll, the remote
 * address or TLS, runs the check, and compares what it leaves behind. That covers the checklist
 * rows (flattened by Describe into pipe-joined text), the messages and their kinds, the
 * required-file list, checksums and the button and busy flags. Failures of fetching, disk,
 * database and settings are expected either as an OrvantoError or as a message.
 */
#include "catalogue/catalogue.h"
#include "catalogue/requiredfiles.h"
#include "catalogue/updatecheck.h"
#include "core/error.h"
#include "support/fileserver.h"
#include "support/firebirdfixture.h"
#include "support/smalldisk.h"
#include "support/updatesite.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// What a checklist row shows: caption, installed, available, size, tick.
QString Describe(const ChecklistRow& row) {
    return QStringList{row.Caption, row.SubItem(0), row.SubItem(1), row.SubItem(2),
                       row.Checked ? "x" : "-"}
        .join('|');
}

// Flattens the whole checklist in its own order, so a test compares every row at once with one
// QStringList; an empty checklist gives an empty list.
QStringList Rows(const RunState& run) {
    QStringList rows;
    for (const ChecklistRow& row : run.Checklist)
        rows.append(Describe(row));
    return rows;
}

// Keeps only the schema component's entries in list order, which are the migration scripts the
// check appends after the fixed files.
QStringList ScriptEntries(const RunState& run) {
    QStringList scripts;
    for (const RequiredFile& file : run.RequiredFiles) {
        if (file.ComponentName == Component::Schema)
            scripts.append(file.FileName);
    }
    return scripts;
}

// Orvanto, Velmora, 7za and schema values equal the installed ones the rows show, Dbexpress and
// Mappe are not installed, and Firebird 3.0.0 is below the installed 3.0.11, so with ShowAll off
// nothing is proposed; tests raise single entries of it.
const QByteArray UpToDate =
    "[VERSIONI]\nOrvanto=1.7.1\nVelmora=3.11.0\n7za=1.7.0.12\nDbexpress=6.2.5.0\n"
    "Mappe=1.0\nSchema database=205\nFirebird=3.0.0\n";

class UpdateCheckTest : public ::testing::Test {
protected:
    // The installed 7za.exe is a copy of a PE fixture, giving the archiver probe a real file to
    // read its version from.
    UpdateCheckTest() {
        QFile::copy(QStringLiteral(ORVANTO_SOURCE_DIR "/tests/fixtures/pe/onepair-x64.dll"),
                    Site.Install.ProgramFolder() + "7za.exe");
        // Package sizes are reported in units of 1024 bytes: 1536000 / 1024 = 1500 for
        // Velmora.exe, once it takes part, and 2048 / 1024 = 2 for 7za.
        Site.WriteServed("Velmora.exe.7z", QByteArray(1536000, 'v'));
        Site.WriteServed("7za.exe.7z", QByteArray(2048, 'a'));
    }

    // Several tests call this more than once on the same fixture, so messages and rows from an
    // earlier run remain until a test clears them.
    void Check() { ActionControllaExecute(Site.Steps); }

    // The check fails with a message that names velmora.ini and holds `named`.
    void ExpectFailureNamingTheSetting(const QString& named) {
        // try/catch instead of EXPECT_THROW lets the message be inspected; a check that returns
        // normally reaches FAIL.
        try {
            Check();
            FAIL() << "the check went through";
        } catch (const OrvantoError& error) {
            EXPECT_TRUE(error.Message().contains(named)) << error.what();
            EXPECT_TRUE(error.Message().contains(Site.Install.ProgramFolder() + "velmora.ini"))
                << error.what();
        }
    }

    // Tests adjust and inspect Run, Ui, Install, Http and Server through this one site.
    UpdateSite Site;
};

} // namespace

TEST_F(UpdateCheckTest, ListsNewerComponentsWithTheirSizes) {
    // Section and keys are written in lower case and still produce rows, so their case does not
    // matter to the catalogue reader.
    Site.WriteCatalogue("[versioni]\nvelmora=3.12.0\n7za=1.7.0.13\n");
    Check();
    // Velmora.exe is not installed, so only the other Velmora files take part; none is served.
    ASSERT_EQ(Rows(Site.Run),
              QStringList({"Velmora|3.11.0|3.12.0|0|x", "7za|1.7.0.12|1.7.0.13|2|x"}));
    EXPECT_TRUE(Site.Run.UpdateButtonVisible);
    // With nine packages missing and each row ticked, every message is a Failure, not a Notice.
    EXPECT_EQ(Site.Ui.Messages.size(), 9)
        << "one \"File mancante\" per taking-part Velmora package";
    EXPECT_EQ(Site.Ui.Messages.value(0), QString("File mancante: 'BlokTrade.dll'"));
    EXPECT_EQ(Site.Ui.MessageKinds, QList<MessageKind>(9, MessageKind::Failure))
        << "an update of those components cannot succeed";
    // Afterwards no update.ini exists in the copy folder, and the busy state and action lock are
    // undone.
    EXPECT_FALSE(QFile::exists(Site.Install.CopyFolder() + "update.ini"));
    EXPECT_FALSE(Site.Ui.Busy);
    EXPECT_TRUE(Site.Ui.ActionsEnabled);

    // Installing Velmora.exe makes its package take part, so the served 1536000 bytes turn the
    // Velmora size from 0 into 1500.
    Site.Install.WriteFile("Velmora/Velmora.exe", "installed");
    Site.Ui.Messages.clear();
    Check();
    EXPECT_EQ(Rows(Site.Run).value(0), QString("Velmora|3.11.0|3.12.0|1500|x"));
}

// With --show-all a component that is not proposed is listed too: a package of it missing on the
// server is told, but as information, since nothing of it would be installed.
TEST_F(UpdateCheckTest, AMissingPackageOfARowNotProposedIsNoFailure) {
    Site.Run.ShowAll = true;
    // Only 7za is raised, so Velmora is listed with equal versions, unticked and size 0.
    Site.WriteCatalogue(QByteArray(UpToDate).replace("7za=1.7.0.12", "7za=1.7.0.13"));
    Check();
    const QStringList rows = Rows(Site.Run);
    EXPECT_TRUE(rows.contains("7za|1.7.0.12|1.7.0.13|2|x")) << rows.join(' ').toStdString();
    EXPECT_TRUE(rows.contains("Velmora|3.11.0|3.11.0|0|-")) << rows.join(' ').toStdString();
    ASSERT_FALSE(Site.Ui.Messages.isEmpty());
    // Every message must be a missing-file notice of kind Notice, since no failing package belongs
    // to a ticked row.
    for (qsizetype i = 0; i < Site.Ui.Messages.size(); ++i) {
        SCOPED_TRACE(Site.Ui.Messages[i].toStdString());
        EXPECT_TRUE(Site.Ui.Messages[i].startsWith("File mancante: "));
        EXPECT_EQ(Site.Ui.MessageKinds.value(i), MessageKind::Notice);
    }
}

TEST_F(UpdateCheckTest, FollowsTheOrvantoFirstAndShowAllRules) {
    struct Case {
        QByteArray catalogue;
        bool showAll;
        QStringList rows;
        bool button;
    };
    // Case one proposes only Orvanto although Velmora is newer too; with ShowAll every component
    // is listed and Velmora is ticked as well, while a component missing from the catalogue has an
    // empty available column. With equal versions ShowAll still shows the button even though
    // nothing is ticked.
    const Case cases[] = {
        {"[VERSIONI]\nOrvanto=1.7.2\nVelmora=3.12.0\n", false, {"Orvanto|1.7.1|1.7.2|0|x"}, true},
        {"[VERSIONI]\nOrvanto=1.7.2\nVelmora=3.12.0\nSchema database=205\n",
         true,
         {"Orvanto|1.7.1|1.7.2|0|x", "Velmora|3.11.0|3.12.0|0|x", "7za|1.7.0.12||2|-",
          "Dbexpress|||0|-", "Mappe|||0|-", "Schema database|205|205|0|-", "Firebird|3.0.11||0|-"},
         true},
        {UpToDate, false, {}, false},
        {UpToDate,
         true,
         {"Orvanto|1.7.1|1.7.1|0|-", "Velmora|3.11.0|3.11.0|0|-", "7za|1.7.0.12|1.7.0.12|2|-",
          "Dbexpress||6.2.5.0|0|-", "Mappe||1.0|0|-", "Schema database|205|205|0|-",
          "Firebird|3.0.11|3.0.0|0|-"},
         true},
    };
    for (const Case& c : cases) {
        Site.WriteCatalogue(c.catalogue);
        Site.Run.ShowAll = c.showAll;
        // Messages are cleared per case because all four checks share one fixture.
        Site.Ui.Messages.clear();
        Check();
        QStringList rows = Rows(Site.Run);
        // The engine's build number is the machine's; compare the version up to it.
        for (QString& row : rows)
            row.replace(QRegularExpression("^Firebird\\|3\\.0\\.11\\.\\d+"), "Firebird|3.0.11");
        EXPECT_EQ(rows, c.rows) << c.catalogue.constData();
        EXPECT_EQ(Site.Run.UpdateButtonVisible, c.button) << c.catalogue.constData();
    }
}

TEST_F(UpdateCheckTest, AppendsTheScriptsOfPendingSchemaStepsOnce) {
    // Installed schema is 205, so steps 206 and 207 are pending and each needs its own script
    // package.
    Site.WriteCatalogue("[VERSIONI]\nSchema database=207\n");
    Site.WriteServed("modifiche206.sql.7z", QByteArray(4096, 's'));
    Site.WriteServed("modifiche207.sql.7z", QByteArray(3072, 's'));
    Check();
    // The size is the two scripts together: 4096 / 1024 + 3072 / 1024 = 4 + 3 = 7.
    EXPECT_EQ(Rows(Site.Run), QStringList({"Schema database|205|207|7|x"}));
    EXPECT_EQ(ScriptEntries(Site.Run), QStringList({"modifiche206.sql", "modifiche207.sql"}));
    // The scripts come after the fixed required files, so the last entry is the highest step.
    EXPECT_EQ(Site.Run.RequiredFiles.size(), 41);
    EXPECT_EQ(Site.Run.RequiredFiles.last().FileName, QString("modifiche207.sql"));
    EXPECT_EQ(Site.Run.AvailableSchemaVersion, QString("207"));

    // A repeated check against the same catalogue must leave exactly the same two script entries.
    Check();
    EXPECT_EQ(ScriptEntries(Site.Run), QStringList({"modifiche206.sql", "modifiche207.sql"}))
        << "a second check does not add the scripts again";

    Site.WriteCatalogue("[VERSIONI]\nSchema database=1000\n");
    // One script per step from 206 to 1000: 1000 − 205 = 795 entries, ending with
    // modifiche1000.sql.
    Check();
    EXPECT_EQ(ScriptEntries(Site.Run).size(), 795);
    EXPECT_EQ(ScriptEntries(Site.Run).last(), QString("modifiche1000.sql"));

    // A step far ahead is a damaged catalogue: refused before thousands of size queries and
    // "File mancante" messages.
    Site.Ui.Messages.clear();
    // 10205 is 10000 steps past the installed 205.
    Site.WriteCatalogue("[VERSIONI]\nSchema database=10205\n");
    EXPECT_THROW(Check(), OrvantoError);
    EXPECT_TRUE(Site.Ui.Messages.isEmpty());
    // The checklist from the previous run is gone, so the list is emptied before this refusal,
    // unlike a database error.
    EXPECT_TRUE(Site.Run.Checklist.isEmpty());
}

TEST_F(UpdateCheckTest, ConsidersSchemaAndFirebirdOnlyWhereTheyApply) {
    Site.WriteCatalogue("[VERSIONI]\nSchema database=207\nFirebird=9.0\n");
    // With no isql command and embedded state 0, neither the schema nor the Firebird row is
    // considered, even though both are newer.
    Site.Run.IsqlCommand.clear();
    Site.Run.Info.EmbeddedState = 0;
    Check();
    EXPECT_EQ(Rows(Site.Run), QStringList());
    EXPECT_TRUE(ScriptEntries(Site.Run).isEmpty());
    EXPECT_FALSE(Site.Run.UpdateButtonVisible);

    // Only the embedded state changes, and only Firebird returns; the schema row stays out while
    // the isql command is empty.
    Site.Run.Info.EmbeddedState = 2;
    Check();
    ASSERT_EQ(Site.Run.Checklist.size(), 1);
    EXPECT_EQ(Site.Run.Checklist[0].Caption, QString("Firebird"));
}

TEST_F(UpdateCheckTest, AnOlderCatalogueSchemaIsListedUntickedWithoutScripts) {
    // This site has schema 207 installed, so a catalogue value of 205 is older.
    UpdateSite newer("207");
    newer.WriteCatalogue("[VERSIONI]\nSchema database=205\n");
    newer.Run.ShowAll = true;
    ActionControllaExecute(newer.Steps);
    // An older schema is listed only through ShowAll, unticked and with no size, and produces no
    // scripts.
    EXPECT_TRUE(Rows(newer.Run).contains("Schema database|207|205|0|-"));
    EXPECT_TRUE(ScriptEntries(newer.Run).isEmpty());
}

TEST_F(UpdateCheckTest, AMissingSchemaValueWithShowAllIsAConversionError) {
    Site.WriteCatalogue("[VERSIONI]\nVelmora=3.12.0\n");
    Site.Run.ShowAll = true;
    // Rows are added in checklist order until the schema value fails to convert, so the rows
    // before it remain.
    EXPECT_THROW(Check(), OrvantoError);
    QStringList captions;
    for (const ChecklistRow& row : Site.Run.Checklist)
        captions.append(row.Caption);
    EXPECT_EQ(captions, QStringList({"Orvanto", "Velmora", "7za", "Dbexpress", "Mappe"}));
    // Even after the throw, busy is reset and actions are enabled again.
    EXPECT_FALSE(Site.Ui.Busy);
    EXPECT_TRUE(Site.Ui.ActionsEnabled);
}

TEST_F(UpdateCheckTest, AnEmptyOrForeignCatalogueProposesNothing) {
    // An empty catalogue yields no rows, no button and no local update.ini.
    Site.WriteCatalogue("");
    Check();
    EXPECT_TRUE(Site.Run.Checklist.isEmpty());
    EXPECT_FALSE(Site.Run.UpdateButtonVisible);
    EXPECT_FALSE(QFile::exists(Site.Install.CopyFolder() + "update.ini"));

    // A web page in place of the catalogue has no recognised section, so it also proposes nothing
    // without throwing.
    Site.WriteCatalogue("<html><body><h1>Benvenuti</h1></body></html>");
    Check();
    EXPECT_TRUE(Site.Run.Checklist.isEmpty());
}

TEST_F(UpdateCheckTest, FetchFailuresReachTheCaller) {
    // A catalogue address the server does not serve throws, and the busy flag is still reset.
    Site.Run.RemoteUrl = Site.Server->BaseUrl() + "missing/";
    EXPECT_THROW(Check(), OrvantoError);
    EXPECT_FALSE(Site.Ui.Busy);

    // A catalogue larger than any real one is not read whole.
    Site.Run.RemoteUrl = Site.Server->BaseUrl();
    // 5 MB of newlines: the read stops at a size limit and the error message says so.
    Site.WriteCatalogue(QByteArray(5 * 1024 * 1024, '\n'));
    try {
        Check();
        FAIL() << "a 5 MB catalogue was read";
    } catch (const OrvantoError& error) {
        EXPECT_TRUE(error.Message().contains("supera il limite")) << error.what();
    }

    // The server answers under redirect/ with a redirect to the catalogue, and the check follows
    // it.
    Site.Run.RemoteUrl = Site.Server->BaseUrl() + "redirect/";
    Site.WriteCatalogue("[VERSIONI]\nVelmora=3.12.0\n");
    Check();
    EXPECT_EQ(Site.Run.Checklist.size(), 1) << "a redirect is followed";
}

TEST_F(UpdateCheckTest, ALocalCopyThatCannotBeWrittenFailsTheCheck) {
    // A really full disk under the work folder (a link to /dev/full would be refused there).
    Site.WriteCatalogue("[VERSIONI]\nVelmora=3.12.0\n");
    // Mounts a tmpfs over the copy folder; without root it cannot mount and the test is skipped.
    const SmallDisk disk(Site.Install.CopyFolder(), 64);
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    disk.Fill();
    try {
        Check();
        FAIL() << "the check reported nothing to update";
    } catch (const OrvantoError& error) {
        // The error names the local update.ini path and carries the system's out-of-space text.
        EXPECT_TRUE(error.Message().contains(Site.Install.CopyFolder() + "update.ini"));
        EXPECT_TRUE(error.Message().contains("No space left on device"))
            << error.Message().toStdString();
    }
    EXPECT_FALSE(Site.Ui.Busy);
}

TEST_F(UpdateCheckTest, AWorkFolderThatCannotBeWrittenAsksForAnAdministrator) {
    Site.WriteCatalogue("[VERSIONI]\nVelmora=3.12.0\n");
    // A first successful check leaves one row, to show below that a failed check keeps it.
    Check();
    ASSERT_EQ(Site.Run.Checklist.size(), 1);

    Site.Ui.Messages.clear();
    QDir(Site.Install.CopyFolder()).removeRecursively();
    // A plain file at this path stands where the work folder must be created, so it cannot be
    // made.
    Site.Install.WriteFile("Velmora/Orvo/Copiare", "a file where the folder should be");
    Check();
    // Exactly one message, and no missing-file notices, because nothing was checked.
    EXPECT_EQ(Site.Ui.Messages,
              QStringList({"L'aggiornamento deve esser eseguito come amministratore"}));
    EXPECT_EQ(Site.Ui.MessageKinds.last(), MessageKind::Failure) << "nothing could be checked";
    EXPECT_EQ(Site.Run.Checklist.size(), 1) << "the checklist stays as it was";

    // Restores a usable installation: the blocking file and the whole program folder go, then
    // settings and a schema-205 database are recreated.
    QFile::remove(Site.Install.ProgramFolder() + "Orvo/Copiare");
    QDir(Site.Install.ProgramFolder()).removeRecursively();
    QDir().mkpath(Site.Install.ProgramFolder());
    Site.Install.WriteSettings("[PRINCIPALE]\nVersione=3.11.0\n");
    CreateDatabase(Site.DatabaseFile(), QString("205"));
    Site.Ui.Messages.clear();
    Check();
    // With the blocker gone the copy folder is still absent, and the check creates it instead of
    // asking for an administrator.
    EXPECT_FALSE(
        Site.Ui.Messages.contains("L'aggiornamento deve esser eseguito come amministratore"))
        << "a missing work folder is created";
    EXPECT_EQ(Site.Run.Checklist.size(), 1);
}

TEST_F(UpdateCheckTest, ADatabaseThatCannotBeReachedStopsTheCheckBeforeTheList) {
    Site.WriteCatalogue("[VERSIONI]\nVelmora=3.12.0\n");
    Check();
    // Pointing the open connection at a nonexistent file makes the database probe fail on this
    // check.
    Site.Connection.Close();
    Site.Connection.SetDatabase(Site.Install.Root() + "/missing.fdb");
    EXPECT_THROW(Check(), OrvantoError);
    // Rows from the first check remain, so the database is read before the checklist is emptied.
    EXPECT_EQ(Site.Run.Checklist.size(), 1)
        << "rows are kept: the error comes before the list is emptied";
}

TEST_F(UpdateCheckTest, KeepsTheAnnouncedPackageChecksumsForTheDownload) {
    // readme.txt.7z is announced but takes no part, while Velmora.exe.7z and the pending
    // schema-206 script do.
    Site.WriteCatalogue(
        "[VERSIONI]\nSchema database=206\n[SHA256]\nVelmora.exe.7z=AB12\nmodifiche206.sql.7z=cd34\n"
        "readme.txt.7z=ef56\n");
    Check();
    const QMap<QString, QString> expected{{"Velmora.exe.7z", "AB12"},
                                          {"modifiche206.sql.7z", "cd34"}};
    // Only checksums of participating packages are kept, and their case stays as written.
    EXPECT_EQ(Site.Run.PackageChecksums, expected);

    Site.WriteCatalogue("[VERSIONI]\nSchema database=206\n");
    // The map is replaced on each check, so a catalogue without the section leaves it empty.
    Check();
    EXPECT_TRUE(Site.Run.PackageChecksums.isEmpty())
        << "a catalogue without the section checks nothing";
}

TEST_F(UpdateCheckTest, ConcurrentSizeQueriesGiveTheRowsAndMessagesOfOneAfterAnother) {
    // Every component newer, twelve pending scripts, and every other package missing, with sizes
    // that tell the packages apart.
    Site.WriteCatalogue("[VERSIONI]\nOrvanto=1.7.1\nVelmora=3.12.0\n7za=1.7.0.13\n"
                        "Dbexpress=6.2.6.0\nMappe=2.0\nSchema database=217\nFirebird=9.0\n");
    Site.Install.WriteFile("Velmora/Velmora.exe", "installed");
    RequiredFileList everything;
    // Rebuilds the check's own fixed list plus the twelve scripts for steps 206 to 217, to decide
    // which packages to serve.
    BuildRequiredFiles(everything);
    for (long long step = 206; step <= 217; ++step)
        everything.append({Component::Schema, ScriptFileName(step), QString(), false});
    for (qsizetype i = 0; i < everything.size(); ++i) {
        // Even positions are served with 1024 × (i + 1) bytes, so each gives a distinct size of i
        // + 1 (position 2 gives 3); odd positions are removed and become missing.
        if (i % 2 == 0)
            Site.WriteServed(everything[i].FileName + ".7z", QByteArray(1024 * (i + 1), 'p'));
        else
            QFile::remove(Site.ServedFolder() + everything[i].FileName + ".7z");
    }
    // Answers that overtake each other.
    const FileServer jittery(Site.ServedFolder(), {0, 40});
    Site.Run.RemoteUrl = jittery.BaseUrl();
    Site.Run.ShowAll = true;
    Check();

    // The same sizes and messages asked one package at a time, in checklist and list order.
    QStringList expectedRows;
    QStringList expectedMessages;
    for (const ChecklistRow& row : Site.Run.Checklist) {
        qint64 kilobytes = 0;
        // Adds up only the files of this row that IsFileIncluded keeps, in RequiredFiles order,
        // which is the order the messages must follow.
        for (const RequiredFile& file : Site.Run.RequiredFiles) {
            if (file.ComponentName != row.Caption ||
                !IsFileIncluded(Site.Run.RequiredFiles, file.FileName))
                continue;
            try {
                // Each file's size is divided by 1024 on its own before being summed, the same
                // rounding the check's size column is compared against.
                kilobytes += Site.Http.Head(Site.Run.RemoteUrl + file.FileName + ".7z") / 1024;
            } catch (const OrvantoError&) {
                expectedMessages.append("File mancante: '" + file.FileName + "'");
            }
        }
        expectedRows.append(row.Caption + "|" + QString::number(kilobytes));
    }
    QStringList rows;
    for (const ChecklistRow& row : Site.Run.Checklist)
        rows.append(row.Caption + "|" + row.SubItem(2));
    EXPECT_EQ(rows, expectedRows);
    EXPECT_EQ(Site.Ui.Messages, expectedMessages);
    EXPECT_EQ(Site.Run.Checklist.size(), 7);
    // More than ten missing files guarantee that the message order is really tested.
    EXPECT_GT(expectedMessages.size(), 10);
}

TEST_F(UpdateCheckTest, SizesListedInTheCatalogueGiveTheSameRowsWithoutSizeQueries) {
    const QByteArray versions =
        "[VERSIONI]\nOrvanto=1.7.1\nVelmora=3.12.0\n7za=1.7.0.13\n"
        "Dbexpress=6.2.6.0\nMappe=2.0\nSchema database=205\nFirebird=3.0.0\n";
    Site.Install.WriteFile("Velmora/Velmora.exe", "installed");
    // 5000 bytes is not a whole multiple of 1024 (5000 / 1024 = 4), so both runs must round a
    // listed size and a queried size the same way.
    Site.WriteServed("BlokCore.dll.7z", QByteArray(5000, 'c'));
    const FileServer server(Site.ServedFolder(), {});
    Site.Run.RemoteUrl = server.BaseUrl();
    Site.Run.ShowAll = true;
    Site.WriteCatalogue(versions);
    Check();
    const QStringList rows = Rows(Site.Run);
    const QStringList messages = Site.Ui.Messages;
    ASSERT_GT(messages.size(), 5) << "some packages are missing";

    // Every served package listed with its size; the missing ones are not listed.
    QByteArray sizes = "[DIMENSIONE]\n";
    // Sizes are taken from the served folder itself, so missing packages are simply absent from
    // the section.
    for (const QFileInfo& package : QDir(Site.ServedFolder()).entryInfoList({"*.7z"}, QDir::Files))
        sizes += package.fileName().toUtf8() + "=" + QByteArray::number(package.size()) + "\n";
    Site.WriteCatalogue(versions + sizes);
    Site.Ui.Messages.clear();
    // Only requests made by the second check are counted.
    const qsizetype before = server.Requests().size();
    Check();

    EXPECT_EQ(Rows(Site.Run), rows);
    EXPECT_EQ(Site.Ui.Messages, messages);
    QStringList heads;
    // A request line reads like "HEAD /name ..."; the second field with its leading slash dropped
    // is the package name.
    for (const QString& request : server.Requests().mid(before)) {
        if (request.startsWith("HEAD "))
            heads.append(request.section(' ', 1, 1).mid(1));
    }
    heads.sort();
    QStringList missing;
    // Recovers each missing name from between the quotes of "File mancante: 'name'" and adds .7z,
    // to compare with the heads.
    for (const QString& message : messages)
        missing.append(message.section('\'', 1, 1) + ".7z");
    missing.sort();
    EXPECT_EQ(heads, missing) << "only the files the catalogue does not list are asked for";
}

TEST_F(UpdateCheckTest, AFailureThatVelmoraIniCausesNamesTheKeyToCorrect) {
    Site.WriteCatalogue("[VERSIONI]\nVelmora=3.12.0\n");
    const QString served = Site.Server->BaseUrl();
    const struct {
        QString RemoteUrl;
        QString PublicKey;
        QString Named;
    } cases[] = {
        {served + "velmora", "",
         "la voce [ORVANTO] \"Remote url\" (ora '" + served + "velmora'): non termina con \"/\""},
        {"", "", "la voce [ORVANTO] \"Remote url\" (ora ''): è vuota"},
        {"ftp://127.0.0.1/velmora/", "",
         "\"Remote url\" (ora 'ftp://127.0.0.1/velmora/'): non inizia con http:// o https://"},
        {served, "RWQ-not-a-key", "voce [ORVANTO] \"Chiave pubblica\" (ora 'RWQ-not-a-key')"},
    };
    Site.WriteServed("update.ini.minisig", "untrusted comment: x\nabc\n");
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Named.toStdString());
        // Both fields are set on every row, so the previous row's value cannot decide the next
        // failure.
        Site.Run.RemoteUrl = row.RemoteUrl;
        Site.Run.PublicKey = row.PublicKey;
        ExpectFailureNamingTheSetting(row.Named);
    }
}

// A catalogue the network does not deliver names the setting that can be why: the address, or the
// certificate authority for an HTTPS server.
TEST_F(UpdateCheckTest, ANetworkFailureNamesTheSettingToCorrect) {
    Site.WriteCatalogue("[VERSIONI]\nVelmora=3.12.0\n");
    // An HTTPS server whose certificate the client does not trust by default.
    const NginxServer secure(Site.ServedFolder(), NginxServer::Options(true));
    const QString missingCa = Site.Install.Root() + "/manca.pem";
    const struct {
        const char* Case;
        QString RemoteUrl;
        TlsSettings Tls;
        QString Named;
    } cases[] = {
        {"no catalogue at the address",
         Site.Server->BaseUrl() + "altrove/",
         {},
         "\"Remote url\" (ora '" + Site.Server->BaseUrl() +
             "altrove/'): a quell'indirizzo il server non ha il catalogo"},
        {"nothing answers",
         "http://127.0.0.1:9/velmora/",
         {},
         "\"Remote url\" (ora 'http://127.0.0.1:9/velmora/'): a quell'indirizzo non risponde "
         "nessun server"},
        {"a certificate nobody vouches for",
         secure.BaseUrl(),
         {},
         "voce [ORVANTO] \"Certificato CA\" (ora vuota)"},
        {"a CA file that is not there",
         secure.BaseUrl(),
         {missingCa, true},
         "voce [ORVANTO] \"Certificato CA\" (ora '" + missingCa +
             "'): il file non si può leggere o non contiene certificati"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        Site.Run.RemoteUrl = row.RemoteUrl;
        // Every row sets its own TLS settings, so an empty {} gives the default trust.
        Site.Http.SetTlsSettings(row.Tls);
        ExpectFailureNamingTheSetting(row.Named);
    }
    // The right CA: the check goes through.
    Site.Http.SetTlsSettings({secure.CertificateFile(), true});
    Site.Run.RemoteUrl = secure.BaseUrl();
    Check();
    EXPECT_FALSE(Site.Run.Checklist.isEmpty());
}
