#include "core/descriptor.h"
#include "environment/databaseconnection.h"
#include "support/demosite.h"
#include "support/firebirdfixture.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

// A firm's installation: a Firebird server shares one database, at schema step 205, with every
// workstation; each workstation is a demo installation whose velmora.ini names the server and the
// database's path on it, without a database or an alias file of its own.
namespace {

class FirebirdServerClientServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ServerFolder.isValid());
        Database = ServerFolder.filePath("velmora.fdb");
        CreateDatabase(Remote(), QString("205"));
        RunIsql(Remote(), "CREATE TABLE PREZZI (ID INTEGER NOT NULL PRIMARY KEY, PREZZO INTEGER);\n"
                          "INSERT INTO PREZZI VALUES (1, 100);\nCOMMIT;\n");
    }

    QString Remote() const { return Server.RemoteName(Database); }
    QString Query(const QString& select) const { return QueryValue(Remote(), select); }
    QString Step() const {
        return Query("SELECT CAST(RDB$DESCRIPTION AS VARCHAR(40)) FROM RDB$DATABASE");
    }

    // Turns a demo installation into a workstation of this server that takes its updates from
    // `site` (its own, or another workstation's) and waits `lockWait` seconds for locks.
    void MakeWorkstation(DemoSite& workstation, const DemoSite& site, int lockWait = 60) const {
        QFile::remove(workstation.ProgramFolder() + "databases.conf");
        QFile::remove(workstation.DatabaseFile());
        const QString key = QString::fromUtf8(site.Read("velmora.ini"))
                                .section("Chiave pubblica=", 1)
                                .section("\r\n", 0, 0);
        workstation.Write("velmora.ini",
                          ("[PRINCIPALE]\r\nDatabase server=" + Server.Host() +
                           "\r\nDatabase=" + Database +
                           "\r\nVersione=3.11.0\r\n[ORVANTO]\r\nRemote url=" + site.RemoteUrl() +
                           "\r\nChiave pubblica=" + key +
                           "\r\nAttesa blocchi=" + QString::number(lockWait) + "\r\n")
                              .toUtf8());
    }

    // The server's backups of the shared database.
    QStringList ServerBackups() const {
        return QDir(ServerFolder.path()).entryList({"velmora_*.fbk"}, QDir::Files);
    }

    QTemporaryDir ServerFolder;
    FirebirdServer Server;
    QString Database;
};

// The README's commands that restore the server's backup.
QStringList ReadmeRestoreCommands() {
    QFile readme(QStringLiteral(ORVANTO_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    QStringList commands;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split('\n')) {
        if (line.startsWith("    gfix -shut ") || line.startsWith("    gbak -rep "))
            commands.append(line.trimmed());
    }
    return commands;
}

// A Velmora user's isql session on the shared database, holding a change it has not saved.
class UserSession {
public:
    // Makes `change` on `database`; true once the server ran it.
    bool Hold(const QString& database, const QString& change) {
        Isql.start(IsqlProgram,
                   {"-q", "-user", DatabaseUser, "-password", DatabasePassword, database});
        if (!Isql.waitForStarted())
            return false;
        Isql.write((change + "\nSELECT 'changed' FROM RDB$DATABASE;\n").toUtf8());
        return Isql.waitForReadyRead(30000);
    }
    // Ends the change with `statement` (COMMIT or ROLLBACK) and the session with it.
    bool End(const QByteArray& statement) {
        Isql.write(statement);
        Isql.closeWriteChannel();
        return Isql.waitForFinished(30000);
    }

private:
    QProcess Isql;
};

// Starts a workstation's unattended update, under `wrapper` when one is given, without waiting
// for it.
std::unique_ptr<QProcess> StartUpdate(const DemoSite& workstation,
                                      const QStringList& wrapper = {}) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(workstation.RunEnvironment());
    QStringList command = wrapper;
    command << workstation.ProgramFolder() + "Orvanto"
            << "--update"
            << "--quiet";
    process->start(command.takeFirst(), command);
    return process;
}

} // namespace

TEST_F(FirebirdServerClientServer, AWorkstationWithoutALocalAliasUpdatesTheSchemaThroughTheServer) {
    DemoSite workstation;
    workstation.PublishScript(
        206, "CREATE TABLE VIA (PROTOCOLLO VARCHAR(20));\nCOMMIT;\n"
             "INSERT INTO VIA SELECT COALESCE(MON$REMOTE_PROTOCOL, 'embedded') FROM "
             "MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION;\n"
             "COMMENT ON DATABASE IS '206';\nCOMMIT;\n");
    MakeWorkstation(workstation, workstation);
    // Another user works on the database all along.
    FirebirdConnection user;
    user.SetDatabase(Remote());
    ASSERT_EQ(user.QueryText("SELECT PREZZO FROM PREZZI", "PREZZO"), QString("100"));

    const DemoSite::Result result = workstation.Run({"--update", "--quiet"});

    EXPECT_EQ(result.ExitCode, 0) << result.Errors.toStdString();
    EXPECT_EQ(Step(), "206");
    EXPECT_TRUE(Query("SELECT PROTOCOLLO FROM VIA").startsWith("TCP"))
        << "isql opened the database file itself instead of going through the server";
    EXPECT_EQ(user.QueryText("SELECT PREZZO FROM PREZZI", "PREZZO"), QString("100"));
    EXPECT_TRUE(workstation.Read("Velmora.exe").startsWith("Velmora 3.12.0"));
    const QStringList backups = ServerBackups();
    ASSERT_EQ(backups.size(), 1) << "the server backs the database up before the script";
    EXPECT_GT(QFileInfo(ServerFolder.filePath(backups[0])).size(), 0);
    EXPECT_TRUE(
        workstation.Read("Orvo/orvanto.log").contains(ServerFolder.filePath(backups[0]).toUtf8()));
    user.Close();
}

TEST_F(FirebirdServerClientServer, TwoWorkstationsUpdatingTogetherRunEachStepOnce) {
    // Each script raises the price by one; the step is filled in.
    const struct {
        const char* Name;
        QByteArray Script;
    } scripts[] = {
        {"data, commit, then the schema",
         "UPDATE PREZZI SET PREZZO = PREZZO + 1;\nCOMMIT;\n"
         "ALTER TABLE PREZZI ADD COLONNA_%1 INTEGER;\nCOMMENT ON DATABASE IS '%1';\nCOMMIT;\n"},
        {"data only", "UPDATE PREZZI SET PREZZO = PREZZO + 1;\nCOMMENT ON DATABASE IS '%1';\n"
                      "COMMIT;\n"},
        {"slow", "UPDATE PREZZI SET PREZZO = PREZZO + 1;\nSET TERM ^ ;\n"
                 "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 3000000) DO "
                 "I = I + 1; END^\nSET TERM ; ^\nCOMMENT ON DATABASE IS '%1';\nCOMMIT;\n"},
    };
    const int rounds = 2;
    DemoSite first;
    DemoSite second;
    MakeWorkstation(first, first);
    MakeWorkstation(second, first);
    long long step = 205;
    int price = 100;
    int minor = 11;
    for (const auto& row : scripts) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(std::string(row.Name) + ", round " + std::to_string(round));
            ++step;
            ++minor;
            const QString velmora = "3." + QString::number(minor) + ".0";
            first.PublishScript(step, QString::fromUtf8(row.Script).arg(step).toUtf8(),
                                {"Velmora=" + velmora});

            const auto one = StartUpdate(first);
            const auto other = StartUpdate(second);
            ASSERT_TRUE(one->waitForFinished(240000));
            ASSERT_TRUE(other->waitForFinished(240000));

            EXPECT_EQ(one->exitCode(), 0) << one->readAllStandardError().toStdString();
            EXPECT_EQ(other->exitCode(), 0) << other->readAllStandardError().toStdString();
            ++price;
            EXPECT_EQ(Query("SELECT PREZZO FROM PREZZI"), QString::number(price))
                << "the data change ran more than once";
            EXPECT_EQ(Step(), QString::number(step));
            for (const DemoSite* workstation : {&first, &second})
                EXPECT_TRUE(
                    workstation->Read("velmora.ini").contains(("Versione=" + velmora).toUtf8()));
        }
    }
    // Started together, the two meet at the lock; the one that finds the work done says whose.
    const QByteArray logs = first.Read("Orvo/orvanto.log") + second.Read("Orvo/orvanto.log");
    EXPECT_GE(logs.count("già applicati da un'altra postazione"), 1) << logs.toStdString();
    EXPECT_TRUE(logs.contains("ultimo aggiornamento: " + QSysInfo::machineHostName().toUtf8()))
        << logs.toStdString();
}

TEST_F(FirebirdServerClientServer, AScriptBlockedByAnotherUserEndsAfterTheConfiguredWait) {
    DemoSite workstation;
    workstation.PublishScript(206, "UPDATE PREZZI SET PREZZO = PREZZO + 1;\n"
                                   "COMMENT ON DATABASE IS '206';\nCOMMIT;\n");
    MakeWorkstation(workstation, workstation, 2);
    // A user changed the price and went to lunch without saving.
    UserSession user;
    ASSERT_TRUE(user.Hold(Remote(), "UPDATE PREZZI SET PREZZO = 0 WHERE ID = 1;"));

    const DemoSite::Result result = workstation.Run({"--update", "--quiet"});

    EXPECT_NE(result.ExitCode, 0);
    EXPECT_TRUE(result.Errors.contains("Il database era occupato da: utente SYSDBA, indirizzo "))
        << result.Errors.toStdString();
    EXPECT_TRUE(result.Errors.contains("programma " + IsqlProgram)) << result.Errors.toStdString();
    EXPECT_TRUE(result.Errors.contains("il database non è stato modificato da questo script"))
        << result.Errors.toStdString();
    EXPECT_TRUE(workstation.Read("Velmora.exe").startsWith("Velmora 3.11.0"));
    ASSERT_TRUE(user.End("ROLLBACK;\n"));
    EXPECT_EQ(Query("SELECT PREZZO FROM PREZZI"), "100");
    EXPECT_EQ(Step(), "205");
}

// A user's open transaction holds the row a step changes, after a COMMIT of the step: the step
// waits for it and goes on once the user commits or rolls back within "Attesa blocchi", applied
// whole, the user's change kept; never half applied.
TEST_F(FirebirdServerClientServer, AStepWaitsForAUsersTransactionAndGoesOnWhenItEnds) {
    const struct {
        const char* Case;
        QByteArray End;
        const char* Price;
    } cases[] = {
        {"the user commits", "COMMIT;\n", "1"},
        {"the user rolls back", "ROLLBACK;\n", "101"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        DemoSite workstation;
        workstation.PublishScript(206, "CREATE TABLE T206 (A INTEGER);\nCOMMIT;\n"
                                       "UPDATE PREZZI SET PREZZO = PREZZO + 1;\n"
                                       "COMMENT ON DATABASE IS '206';\nCOMMIT;\n");
        MakeWorkstation(workstation, workstation, 60);
        UserSession user;
        ASSERT_TRUE(user.Hold(Remote(), "UPDATE PREZZI SET PREZZO = 0 WHERE ID = 1;"));

        const std::unique_ptr<QProcess> update = StartUpdate(workstation);
        // The step's statement waits on the user's row.
        const QDeadlineTimer deadline(60000);
        while (Query("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
                     "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING "
                     "'PREZZO + 1'") != "1" &&
               !deadline.hasExpired())
            QThread::msleep(200);
        ASSERT_FALSE(deadline.hasExpired()) << "the step never waited for the user";
        ASSERT_TRUE(user.End(row.End));
        ASSERT_TRUE(update->waitForFinished(180000));

        EXPECT_EQ(update->exitCode(), 0) << update->readAllStandardError().toStdString();
        EXPECT_EQ(Step(), "206");
        EXPECT_EQ(Query("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'T206'"),
                  "1");
        EXPECT_EQ(Query("SELECT PREZZO FROM PREZZI"), row.Price);
        RunIsql(Remote(), "DROP TABLE T206;\nUPDATE PREZZI SET PREZZO = 100;\n"
                          "COMMENT ON DATABASE IS '205';\nCOMMIT;\n");
    }
}

// An "Attesa blocchi" beyond what the server takes in a transaction (32767 seconds) is clipped to
// it, and the log says so, rather than making every update fail.
TEST_F(FirebirdServerClientServer, AWaitBeyondWhatTheServerTakesIsClippedAndSaid) {
    DemoSite workstation;
    workstation.PublishScript(206, "UPDATE PREZZI SET PREZZO = PREZZO + 1;\n"
                                   "COMMENT ON DATABASE IS '206';\nCOMMIT;\n");
    MakeWorkstation(workstation, workstation, 40000);

    const DemoSite::Result result = workstation.Run({"--update", "--quiet"});

    EXPECT_EQ(result.ExitCode, 0) << result.Errors.toStdString();
    EXPECT_EQ(Step(), "206");
    EXPECT_EQ(Query("SELECT PREZZO FROM PREZZI"), "101");
    EXPECT_TRUE(workstation.Read("Orvo/orvanto.log")
                    .contains("[ORVANTO] \"Attesa blocchi\" = 40000: oltre il massimo che il "
                              "server accetta; si attendono 32767 secondi"));
}

// A program folder whose name holds an apostrophe (or a double quote) runs its scripts like any
// other.
TEST_F(FirebirdServerClientServer, AProgramFolderWithQuotesInItsNameRunsItsScripts) {
    DemoSite workstation;
    workstation.PublishScript(206, "UPDATE PREZZI SET PREZZO = PREZZO + 1;\n"
                                   "COMMENT ON DATABASE IS '206';\nCOMMIT;\n");
    MakeWorkstation(workstation, workstation);
    const QString renamed = workstation.Folder() + "/Velmora dell'ufficio \"2\"/";
    ASSERT_TRUE(QDir().rename(workstation.ProgramFolder(), renamed));

    const DemoSite::Result result = workstation.Shell(
        "exec \"" + QString(renamed).replace("\"", "\\\"") + "Orvanto\" --update --quiet");

    EXPECT_EQ(result.ExitCode, 0) << result.Errors.toStdString();
    EXPECT_EQ(Step(), "206");
    EXPECT_EQ(Query("SELECT PREZZO FROM PREZZI"), "101");
}

TEST_F(FirebirdServerClientServer, AFailingScriptTellsWhatBecameOfTheSharedDatabase) {
    const struct {
        const char* Name;
        QByteArray Script;
        const char* Told;
        const char* TableAfter;
    } cases[] = {
        {"no COMMIT before the failure",
         "CREATE TABLE NUOVA (A INTEGER);\nINSERT INTO NON_ESISTE VALUES (1);\n"
         "COMMENT ON DATABASE IS '206';\nCOMMIT;\n",
         "il database non è stato modificato da questo script", "0"},
        {"a COMMIT before the failure",
         "CREATE TABLE NUOVA (A INTEGER);\nCOMMIT;\n-- COMMIT in a comment is no COMMIT\n"
         "INSERT INTO NON_ESISTE VALUES (1);\nCOMMENT ON DATABASE IS '206';\nCOMMIT;\n",
         "il database può contenere una parte del passo 206", "1"},
    };
    DemoSite workstation;
    MakeWorkstation(workstation, workstation);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        if (Query("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'NUOVA'") == "1")
            RunIsql(Remote(), "DROP TABLE NUOVA;\nCOMMIT;\n");
        workstation.PublishScript(206, row.Script);
        for (const QString& backup : ServerBackups())
            QFile::remove(ServerFolder.filePath(backup));

        const DemoSite::Result result = workstation.Run({"--update", "--quiet"});

        EXPECT_NE(result.ExitCode, 0);
        EXPECT_TRUE(result.Errors.contains(row.Told)) << result.Errors.toStdString();
        EXPECT_TRUE(result.Errors.contains("modifiche206.sql (passo 206)"))
            << result.Errors.toStdString();
        const QStringList backups = ServerBackups();
        ASSERT_EQ(backups.size(), 1);
        EXPECT_TRUE(result.Errors.contains(ServerFolder.filePath(backups[0])))
            << result.Errors.toStdString();
        EXPECT_EQ(Query("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'NUOVA'"),
                  row.TableAfter);
        EXPECT_EQ(Step(), "205");
        EXPECT_TRUE(workstation.Read("Velmora.exe").startsWith("Velmora 3.11.0"));

        // The administrator restores the server's backup as the README says.
        ASSERT_EQ(ReadmeRestoreCommands().size(), 2);
        for (const QString& command : ReadmeRestoreCommands()) {
            const DemoSite::Result restored = workstation.Shell(
                QString(command)
                    .replace("PASSWORD", DatabasePassword)
                    .replace("localhost:VELMORA", Remote())
                    .replace(QRegularExpression("/var/lib/firebird/data/velmora_\\S+\\.fbk"),
                             ServerFolder.filePath(backups[0])));
            ASSERT_EQ(restored.ExitCode, 0)
                << command.toStdString() << ": " << restored.Errors.toStdString();
        }
        EXPECT_EQ(Query("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'NUOVA'"),
                  "0");
        EXPECT_EQ(Step(), "205");
    }
}

// A step left half applied by a try, then tried again: the second try's backup is a copy of the
// half-applied database, so its message names the earlier backup, made while the database was
// whole, as the one to restore.
TEST_F(FirebirdServerClientServer, ATryAfterAHalfAppliedStepNamesTheEarlierWholeBackup) {
    DemoSite workstation;
    workstation.PublishScript(206, "CREATE TABLE NUOVA (A INTEGER);\nCOMMIT;\n"
                                   "INSERT INTO NON_ESISTE VALUES (1);\n"
                                   "COMMENT ON DATABASE IS '206';\nCOMMIT;\n");
    MakeWorkstation(workstation, workstation);
    const DemoSite::Result first = workstation.Run({"--update", "--quiet"});
    ASSERT_NE(first.ExitCode, 0);
    const QStringList whole = ServerBackups();
    ASSERT_EQ(whole.size(), 1);

    const DemoSite::Result second = workstation.Run({"--update", "--quiet"});

    EXPECT_NE(second.ExitCode, 0);
    ASSERT_EQ(ServerBackups().size(), 2);
    EXPECT_TRUE(second.Errors.contains("ripristini sul server la copia del database " +
                                       ServerFolder.filePath(whole[0])))
        << second.Errors.toStdString();
}

// Backups are named after the moment of the workstation's clock: a workstation whose clock is
// behind, or an hour repeated when summer time ends, comes to a name an earlier backup already
// has after other backups were made. No backup is ever overwritten: it takes the next free name.
TEST_F(FirebirdServerClientServer, AServerBackupNeverReplacesAnEarlierOneOfTheSameName) {
    DemoSite workstation;
    workstation.PublishScript(206, "INSERT INTO NON_ESISTE VALUES (1);\nCOMMIT;\n");
    MakeWorkstation(workstation, workstation);
    // The clock of a workstation stopped at one moment some hours behind (time spans keep their
    // own clock); within a day of the catalogue's signing time, which it would refuse otherwise.
    const QDateTime behind = QDateTime::currentDateTime().addSecs(-5 * 3600);
    const QStringList stopped = {"env", "FAKETIME_DONT_FAKE_MONOTONIC=1", "faketime", "-f",
                                 behind.toString("yyyy-MM-dd HH:mm:ss")};
    ASSERT_NE(workstation.Run({"--update", "--quiet"}, stopped).ExitCode, 0);
    ASSERT_NE(workstation.Run({"--update", "--quiet"}).ExitCode, 0);
    ASSERT_NE(workstation.Run({"--update", "--quiet"}, stopped).ExitCode, 0);

    const QStringList backups = ServerBackups();
    const QString name = "velmora_" + behind.toString("yyMMdd_HHmmss");
    EXPECT_EQ(backups.size(), 3) << backups.join(' ').toStdString();
    EXPECT_TRUE(backups.contains(name + ".fbk")) << backups.join(' ').toStdString();
    EXPECT_TRUE(backups.contains(name + "_2.fbk")) << backups.join(' ').toStdString();
}

// The workstation's lock connection is cut (an administrator deletes it from MON$ATTACHMENTS, or
// the network drops it) while isql runs a step: the run runs no further step without the lock
// and says what happened, rather than reporting success.
TEST_F(FirebirdServerClientServer, ARunThatLostItsLockRunsNoFurtherStepAndSaysSo) {
    DemoSite workstation;
    workstation.PublishScript(206, "SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN "
                                   "WHILE (I < 20000000) DO I = I + 1; END^\nSET TERM ; ^\n"
                                   "COMMENT ON DATABASE IS '206';\nCOMMIT;\n");
    workstation.PublishScript(207, "UPDATE PREZZI SET PREZZO = PREZZO + 1;\n"
                                   "COMMENT ON DATABASE IS '207';\nCOMMIT;\n");
    MakeWorkstation(workstation, workstation);

    const std::unique_ptr<QProcess> update = StartUpdate(workstation);
    const QDeadlineTimer deadline(120000);
    while (Query("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
                 "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING 'WHILE'") !=
               "1" &&
           !deadline.hasExpired())
        QThread::msleep(100);
    ASSERT_FALSE(deadline.hasExpired()) << "the first step never ran";
    RunIsql(Remote(), "DELETE FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROCESS CONTAINING "
                      "'/Orvanto';\nCOMMIT;\n");
    ASSERT_TRUE(update->waitForFinished(180000));

    const QString errors = QString::fromUtf8(update->readAllStandardError());
    EXPECT_EQ(update->exitCode(), 4) << errors.toStdString();
    EXPECT_TRUE(errors.contains("Il blocco sul database condiviso è andato perso"))
        << errors.toStdString();
    EXPECT_EQ(Step(), "206") << "no step runs without the lock";
    EXPECT_EQ(Query("SELECT PREZZO FROM PREZZI"), "100");
}

// The lock's connection is cut while its step's script waits for a user, and a second
// workstation takes the lock: it waits for the first one's script to end and then finds the step
// applied, rather than applying it on top (the prices raised twice).
TEST_F(FirebirdServerClientServer, AStepWhoseLockWasCutIsNotAppliedAgainByAnotherWorkstation) {
    DemoSite first;
    DemoSite second;
    RunIsql(Remote(), "CREATE TABLE ATTESA (ID INTEGER);\nINSERT INTO ATTESA VALUES (1);\n"
                      "COMMIT;\n");
    first.PublishScript(206, "UPDATE PREZZI SET PREZZO = PREZZO + 1;\n"
                             "UPDATE ATTESA SET ID = 2;\n"
                             "COMMENT ON DATABASE IS '206';\nCOMMIT;\n");
    MakeWorkstation(first, first);
    MakeWorkstation(second, first);
    UserSession user;
    ASSERT_TRUE(user.Hold(Remote(), "UPDATE ATTESA SET ID = 3;"));

    const std::unique_ptr<QProcess> firstRun = StartUpdate(first);
    QDeadlineTimer deadline(120000);
    while (Query("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
                 "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING "
                 "'ATTESA SET ID = 2'") != "1")
        ASSERT_FALSE(firstRun->waitForFinished(100) || deadline.hasExpired()) << "no script ran";
    RunIsql(Remote(), "DELETE FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROCESS CONTAINING "
                      "'/Orvanto';\nCOMMIT;\n");
    // The second workstation either waits for the first one's script or runs its own, which then
    // waits for the first one's raised price.
    const std::unique_ptr<QProcess> secondRun = StartUpdate(second);
    deadline.setRemainingTime(120000);
    while (!second.Read("Orvo/orvanto.log").contains("ancora in esecuzione") &&
           !second.Read("Orvo/aggiornamento-in-corso.ini").contains("Script in corso="))
        ASSERT_FALSE(secondRun->waitForFinished(100) || deadline.hasExpired())
            << second.Read("Orvo/orvanto.log").toStdString();
    QThread::msleep(500);
    ASSERT_TRUE(user.End("ROLLBACK;\n"));
    ASSERT_TRUE(firstRun->waitForFinished(180000));
    ASSERT_TRUE(secondRun->waitForFinished(180000));

    EXPECT_EQ(Query("SELECT PREZZO FROM PREZZI"), "101") << "the step ran once";
    EXPECT_EQ(Step(), "206");
    const QString firstErrors = QString::fromUtf8(firstRun->readAllStandardError());
    EXPECT_EQ(firstRun->exitCode(), 4) << firstErrors.toStdString();
    EXPECT_TRUE(firstErrors.contains("Il blocco sul database condiviso è andato perso"))
        << firstErrors.toStdString();
    EXPECT_EQ(secondRun->exitCode(), 0) << secondRun->readAllStandardError().toStdString();
    EXPECT_TRUE(second.Read("Orvo/orvanto.log").contains("già applicati da un'altra postazione"));
}

// The lock's connection is cut after the workstation took it and before isql began the step: the
// script's session finds the lock gone and runs none of the script's statements.
TEST_F(FirebirdServerClientServer, AScriptWhoseLockWasCutBeforeItBeganRunsNothing) {
    DemoSite workstation;
    workstation.PublishScript(206, "UPDATE PREZZI SET PREZZO = PREZZO + 1;\n"
                                   "COMMENT ON DATABASE IS '206';\nCOMMIT;\n");
    MakeWorkstation(workstation, workstation);
    // Once the script's start file is in place (renamed from its ".nuovo" copy), the workstation
    // waits three seconds.
    const QString start = workstation.ProgramFolder() + "Orvo/Copiare/modifiche206.sql.avvio";
    const std::unique_ptr<QProcess> update =
        StartUpdate(workstation, {"strace", "-f", "-qq", "-o", "/dev/null", "-P", start + ".nuovo",
                                  "-e", "trace=rename", "-e", "inject=rename:delay_exit=3000000"});
    const QDeadlineTimer deadline(120000);
    while (!QFile::exists(start))
        ASSERT_FALSE(update->waitForFinished(50) || deadline.hasExpired()) << "no script began";
    RunIsql(Remote(), "DELETE FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROCESS CONTAINING "
                      "'/Orvanto';\nCOMMIT;\n");
    ASSERT_TRUE(update->waitForFinished(180000));

    const QString errors = QString::fromUtf8(update->readAllStandardError());
    EXPECT_EQ(update->exitCode(), 4) << errors.toStdString();
    EXPECT_TRUE(errors.contains("Il blocco sul database condiviso è andato perso prima dello "
                                "script modifiche206.sql"))
        << errors.toStdString();
    EXPECT_EQ(Step(), "205");
    EXPECT_EQ(Query("SELECT PREZZO FROM PREZZI"), "100");
}

TEST_F(FirebirdServerClientServer,
       AWorkstationKilledDuringAScriptFreesTheLockAndIsToldOfTheBackup) {
    DemoSite killed;
    DemoSite other;
    killed.PublishScript(206, "UPDATE PREZZI SET PREZZO = PREZZO + 1;\n"
                              "COMMENT ON DATABASE IS '206';\nCOMMIT;\n");
    MakeWorkstation(killed, killed);
    MakeWorkstation(other, killed);
    // A user's unsaved change holds the script until the workstation is killed.
    UserSession user;
    ASSERT_TRUE(user.Hold(Remote(), "UPDATE PREZZI SET PREZZO = 0 WHERE ID = 1;"));
    const auto running = StartUpdate(killed);
    const QDeadlineTimer deadline(120000);
    while (
        !killed.Read("Orvo/aggiornamento-in-corso.ini").contains("Script in corso=\"modifiche206"))
        ASSERT_FALSE(running->waitForFinished(100) || deadline.hasExpired()) << "no script ran";
    ::kill(pid_t(running->processId()), SIGKILL);
    running->waitForFinished();
    ASSERT_TRUE(user.End("ROLLBACK;\n"));

    // The server ended the killed workstation's connections: the other one takes the lock.
    const DemoSite::Result updated = other.Run({"--update", "--quiet"});
    EXPECT_EQ(updated.ExitCode, 0) << updated.Errors.toStdString();
    EXPECT_EQ(Query("SELECT PREZZO FROM PREZZI"), "101");
    EXPECT_EQ(Step(), "206");

    const DemoSite::Result restarted = killed.Run({"--update", "--quiet"});
    const QString told = restarted.Output + restarted.Errors;
    const QStringList backups = ServerBackups();
    ASSERT_EQ(backups.size(), 2) << "one backup for each workstation that ran the script";
    EXPECT_TRUE(told.contains("lo script di database 'modifiche206.sql' era in esecuzione sul "
                              "server"))
        << told.toStdString();
    EXPECT_TRUE(told.contains(ServerFolder.filePath(backups[0])) ||
                told.contains(ServerFolder.filePath(backups[1])))
        << told.toStdString();
    EXPECT_EQ(restarted.ExitCode, 0) << restarted.Errors.toStdString();
    EXPECT_TRUE(killed.Read("Velmora.exe").startsWith("Velmora 3.12.0"));
}

TEST_F(FirebirdServerClientServer, ABackupThatTheServerCannotMakeStopsTheUpdateBeforeAnyScript) {
    DemoSite workstation;
    workstation.PublishScript(206, "UPDATE PREZZI SET PREZZO = PREZZO + 1;\n"
                                   "COMMENT ON DATABASE IS '206';\nCOMMIT;\n");
    MakeWorkstation(workstation, workstation);
    workstation.Write("velmora.ini", workstation.Read("velmora.ini") + "Cartella copie database=" +
                                         ServerFolder.filePath("manca").toUtf8() + "\r\n");

    const DemoSite::Result result = workstation.Run({"--update", "--quiet"});

    EXPECT_NE(result.ExitCode, 0);
    EXPECT_TRUE(result.Errors.contains("Copia del database " + Database + " sul server " +
                                       Server.Host() + " in " +
                                       ServerFolder.filePath("manca/velmora_")))
        << result.Errors.toStdString();
    EXPECT_EQ(Query("SELECT PREZZO FROM PREZZI"), "100");
    EXPECT_EQ(Step(), "205");
    EXPECT_TRUE(workstation.Read("Velmora.exe").startsWith("Velmora 3.11.0"));
}

// A server that accepts connections but never answers (the kernel completes the connection; no
// one reads it): the check says how long it waits for the server, gives it up after [ORVANTO]
// "Attesa server" seconds and names the server and the setting.
TEST(ClientServerWorkstation, AServerThatNeverAnswersIsGivenUpAfterTheConfiguredWait) {
    const Descriptor silent(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent.Get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(silent.Get(), 8), 0);
    ASSERT_EQ(::getsockname(silent.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const QString server = QStringLiteral("127.0.0.1/%1").arg(ntohs(address.sin_port));
    DemoSite workstation;
    QFile::remove(workstation.ProgramFolder() + "databases.conf");
    QByteArray settings = workstation.Read("velmora.ini");
    settings.replace("[PRINCIPALE]\r\n", "[PRINCIPALE]\r\nDatabase server=" + server.toUtf8() +
                                             "\r\nDatabase=/srv/velmora.fdb\r\n");
    settings.replace("[ORVANTO]\r\n", "[ORVANTO]\r\nAttesa server=2\r\n");
    workstation.Write("velmora.ini", settings);

    QElapsedTimer clock;
    clock.start();
    const DemoSite::Result result = workstation.Run({"--check"});

    EXPECT_LT(clock.elapsed(), 60000) << "the wait is bounded by the setting, not by 180 s";
    EXPECT_EQ(result.ExitCode, 4) << result.Errors.toStdString();
    EXPECT_TRUE(result.Output.contains("Attesa massima della risposta del server: 2 secondi"))
        << result.Output.toStdString();
    EXPECT_TRUE(result.Errors.contains(server) && result.Errors.contains("\"Attesa server\""))
        << result.Errors.toStdString();
}
