/*
 * Exercises FirebirdConnection against real database files made with CreateDatabase, and
 * BuildDatabaseParameter with IsEmbeddedConnection against temporary installations. The connection
 * opens on its first statement, and QueryText answers with the named column of the result as text,
 * or with no value when no row comes back. Any failure is turned into an OrvantoError carrying
 * Firebird's own text. After each success or failure the tests run OpenWorkQuery to check that no
 * statement or transaction was left open. They also check that a failed connect or a Close is
 * followed by a fresh attachment on the next statement.
 */
#include "catalogue/versioni.h"
#include "core/error.h"
#include "environment/databaseconnection.h"
#include "environment/lowlevel.h"
#include "support/firebirdfixture.h"
#include "support/tempinstall.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// How many statements and transactions the connection has open on the server, the asking
// statement and its own transaction included ("1 1" when nothing else was left open).
const QString OpenWorkQuery = QStringLiteral(
    "select (select count(*) from mon$statements where mon$attachment_id = current_connection)"
    " || ' ' || (select count(*) from mon$transactions"
    " where mon$attachment_id = current_connection) as WORK from rdb$database");

// current_connection differs per attachment, so comparing two IDs tells whether the connection was
// reopened in between.
const QString ConnectionIdQuery =
    QStringLiteral("select current_connection as ID from rdb$database");

QString QueryOrEmpty(FirebirdConnection& connection, const QString& statement,
                     const QString& column) {
    // A query without a row yields no value and shows as "<no row>", so it stays apart from a NULL
    // column, which reads as empty text.
    return connection.QueryText(statement, column).value_or("<no row>");
}

// Runs a statement that must fail and returns the error's message.
QString FailureMessage(FirebirdConnection& connection, const QString& statement) {
    // Only OrvantoError is caught; any other exception escapes and fails the test, and a statement
    // that does not throw is reported before an empty string is returned.
    try {
        connection.QueryText(statement, "X");
    } catch (const OrvantoError& error) {
        return error.Message();
    }
    ADD_FAILURE() << "no error for " << statement.toStdString();
    return {};
}

TEST(DatabaseParameter, FollowsServerAndAliasFiles) {
    struct Case {
        const char* server;
        const char* aliasFile;
        bool maindbInProgramFolder;
        const char* parameter;
    };
    // With a server the parameter is server:alias whether or not an alias file exists; without
    // one, an alias file in the program folder makes the bare alias the parameter, and with
    // neither it is maindb.fdb in the program folder.
    const Case cases[] = {
        {"SRVDATI", nullptr, false, "SRVDATI:VELMORA"},
        {"SRVDATI", "databases.conf", false, "SRVDATI:VELMORA"},
        {"", "databases.conf", false, "VELMORA"},
        {"", "aliases.conf", false, "VELMORA"},
        {"", nullptr, true, nullptr},
    };
    for (const Case& c : cases) {
        TempInstallation install;
        if (c.aliasFile)
            install.WriteFile(QString("Velmora/") + c.aliasFile, "VELMORA = /v.fdb\n");
        // The null parameter marks the row whose expected value is a path inside the temporary
        // folder, known only once that folder exists.
        const QString expected =
            c.maindbInProgramFolder ? install.ProgramFolder() + "maindb.fdb" : QString(c.parameter);
        const QString parameter = BuildDatabaseParameter(c.server, "VELMORA");
        EXPECT_EQ(parameter, expected) << c.server << " / " << (c.aliasFile ? c.aliasFile : "-");

        FirebirdConnection connection;
        connection.SetDatabase(parameter);
        // Embedded exactly when the parameter holds no colon: "VELMORA" is embedded,
        // "SRVDATI:VELMORA" is not.
        EXPECT_EQ(IsEmbeddedConnection(&connection), !expected.contains(':'))
            << parameter.toStdString();
    }
}

TEST(DatabaseParameter, ADriveLetterProgramFolderMakesAClientServerParameter) {
    TempInstallation install;
    // A program folder with a drive letter puts a colon into the maindb.fdb parameter, which is
    // then taken for client/server just like a host prefix.
    OverrideProgramFolder("C:/Velmora/");
    FirebirdConnection connection;
    connection.SetDatabase(BuildDatabaseParameter("", "VELMORA"));
    EXPECT_EQ(connection.Database(), QString("C:/Velmora/maindb.fdb"));
    EXPECT_FALSE(IsEmbeddedConnection(&connection));
}

TEST(DatabaseParameter, MissingConnectionIsAProgrammingError) {
#ifdef QT_NO_DEBUG
    EXPECT_FALSE(IsEmbeddedConnection(nullptr));
#else
    EXPECT_DEATH(IsEmbeddedConnection(nullptr), "lowlevel.*conn");
#endif
}

class DatabaseConnection : public testing::Test {
protected:
    QString NewDatabase(const QString& name, const std::optional<QString>& description) {
        // The database lives in the installation root, outside the program folder, and its
        // description is what SchemaVersionStatement reads back as VER.
        return CreateDatabase(install.Root() + "/" + name, description);
    }

    TempInstallation install;
    FirebirdConnection connection;
};

TEST_F(DatabaseConnection, ConnectsOnTheFirstStatementStaysConnectedAndReconnectsAfterClose) {
    connection.SetDatabase(NewDatabase("velmora.fdb", "212"));
    // SetDatabase only records the target; nothing has connected yet.
    EXPECT_FALSE(connection.IsConnected());

    const QString first = QueryOrEmpty(connection, ConnectionIdQuery, "ID");
    EXPECT_TRUE(connection.IsConnected());
    // The same ID shows that the second statement reused the attachment.
    EXPECT_EQ(QueryOrEmpty(connection, ConnectionIdQuery, "ID"), first);

    connection.Close();
    EXPECT_FALSE(connection.IsConnected());
    // Closing a connection that is already closed does no harm.
    connection.Close();
    const QString second = QueryOrEmpty(connection, ConnectionIdQuery, "ID");
    EXPECT_TRUE(connection.IsConnected());
    // A new ID shows that the next statement opened a new attachment.
    EXPECT_NE(second, first);
}

TEST_F(DatabaseConnection, ReadsTheNamedColumnAsText) {
    connection.SetDatabase(NewDatabase("velmora.fdb", QString::fromUtf8("Caffè 1.0")));
    struct Case {
        QString statement;
        QString column;
        QString value;
    };
    // 20000 characters, to check that a text blob is read in full.
    const QString longText(20000, 'x');
    // Column names match regardless of case; CHAR loses its padding while VARCHAR keeps leading
    // and trailing blanks; numeric(9,2) keeps its scale as "1.50"; NULL of any type reads as
    // empty; the accented description survives the round trip.
    const Case cases[] = {
        {"select 'a' as X, 'b' as Y from rdb$database", "Y", "b"},
        {"select 'a' as X, 'b' as Y from rdb$database", "y", "b"},
        {"select cast('ab' as char(5)) as C from rdb$database", "C", "ab"},
        {"select cast(' ab  ' as varchar(10)) as V from rdb$database", "V", " ab  "},
        {"select 42 as N, cast(1.5 as numeric(9,2)) as D from rdb$database", "D", "1.50"},
        {"select cast(null as integer) as N from rdb$database", "N", ""},
        {"select cast(null as varchar(5)) as N from rdb$database", "N", ""},
        {"select rdb$description as VER from rdb$database", "VER", QString::fromUtf8("Caffè 1.0")},
        {"select cast(lpad('', 20000, 'x') as blob sub_type text) as B from rdb$database", "B",
         longText},
        {"select 1 as N from rdb$database where 1 = 0", "N", "<no row>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QueryOrEmpty(connection, c.statement, c.column), c.value)
            << c.statement.toStdString();
    // After all ten queries only the asking statement and its own transaction remain, giving "1
    // 1".
    EXPECT_EQ(QueryOrEmpty(connection, OpenWorkQuery, "WORK"), QString("1 1"));
}

TEST_F(DatabaseConnection, StatementErrorsCarryFirebirdsTextAndLeaveNothingOpen) {
    connection.SetDatabase(NewDatabase("velmora.fdb", "212"));
    struct Case {
        QString statement;
        QString message;
    };
    // Firebird's status lines are joined by newlines, each after the first starting with '-'; a
    // statement that runs but lacks the requested column X gives the program's own message, which
    // names the statement.
    const Case cases[] = {
        {"select RDB$GET_CONTEXT('SYSTEM','NO_SUCH_VARIABLE') as X from RDB$DATABASE rows 1",
         "Context variable NO_SUCH_VARIABLE is not found in namespace SYSTEM"},
        {"selec 1 as X from rdb$database",
         "Dynamic SQL Error\n-SQL error code = -104\n-Token unknown - line 1, column 1\n-selec"},
        {"select 1 as X from no_such_table",
         "Dynamic SQL Error\n-SQL error code = -204\n"
         "-Table unknown\n-NO_SUCH_TABLE\n-At line 1, column 20"},
        {"select 1 as Y from rdb$database",
         "Campo X non presente nel risultato di: select 1 as Y from rdb$database"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureMessage(connection, c.statement), c.message);
        // A statement error keeps the attachment, and OpenWorkQuery then shows that the failed
        // statement left nothing open.
        EXPECT_TRUE(connection.IsConnected());
        EXPECT_EQ(QueryOrEmpty(connection, OpenWorkQuery, "WORK"), QString("1 1"))
            << c.statement.toStdString();
    }
}

TEST_F(DatabaseConnection, ConnectErrorsCarryFirebirdsTextAndTheNextDatabaseWorks) {
    const QString good = NewDatabase("velmora.fdb", "212");
    const QString missing = install.Root() + "/missing.fdb";
    struct Case {
        QString database;
        QString messageStart;
    };
    const Case cases[] = {
        {missing, "I/O error during \"open\" operation for file \"" + missing +
                      "\"\n-Error while trying to open file\n-No such file or directory"},
        {"127.0.0.1/1:" + good, "Unable to complete network request to host \"127.0.0.1\"."},
    };
    for (const Case& c : cases) {
        connection.SetDatabase(c.database);
        EXPECT_TRUE(FailureMessage(connection, SchemaVersionStatement).startsWith(c.messageStart))
            << c.database.toStdString();
        // A failed connect leaves the connection closed, and setting another database then works
        // without a Close.
        EXPECT_FALSE(connection.IsConnected());
        connection.SetDatabase(good);
        EXPECT_EQ(QueryOrEmpty(connection, SchemaVersionStatement, "VER"), QString("212"));
        EXPECT_EQ(QueryOrEmpty(connection, OpenWorkQuery, "WORK"), QString("1 1"));
    }
}

TEST_F(DatabaseConnection, ABareAliasIsLookedUpInTheProgramFoldersAliasFile) {
    QDir().mkpath(install.ProgramFolder() + "data");
    // The relative alias target is created under the program folder, so a relative path in the
    // alias file is read against that folder.
    CreateDatabase(install.ProgramFolder() + "data/relative.fdb", "relative");
    const QString absolute = NewDatabase("absolute.fdb", "absolute");
    install.WriteFile("Velmora/databases.conf",
                      "VELMORA = data/relative.fdb\nVELMORA_ABS = " + absolute.toUtf8() + "\n");
    struct Case {
        QString alias;
        QString description;
    };
    for (const Case& c : {Case{"VELMORA", "relative"}, Case{"VELMORA_ABS", "absolute"}}) {
        connection.SetDatabase(c.alias);
        EXPECT_EQ(QueryOrEmpty(connection, SchemaVersionStatement, "VER"), c.description);
    }

    // An alias that no file names fails with a message that includes the alias.
    connection.SetDatabase("UNKNOWN");
    EXPECT_TRUE(FailureMessage(connection, SchemaVersionStatement).contains("UNKNOWN"));
}

TEST(FirebirdServerConnection, ReachesADatabaseThroughTheServer) {
    TempInstallation install;
    const QString path = install.Root() + "/served.fdb";
    // FirebirdServer runs a server for this test; the checks below show that RemoteName(path) is
    // exactly what BuildDatabaseParameter makes of its host and that path.
    FirebirdServer server;
    CreateDatabase(server.RemoteName(path), "212");

    FirebirdConnection connection;
    connection.SetDatabase(BuildDatabaseParameter(server.Host(), path));
    EXPECT_EQ(connection.Database(), server.RemoteName(path));
    EXPECT_FALSE(IsEmbeddedConnection(&connection));
    EXPECT_EQ(QueryOrEmpty(connection, SchemaVersionStatement, "VER"), QString("212"));
    // TCPv4 confirms that the attachment really goes through the network instead of being
    // embedded.
    EXPECT_EQ(QueryOrEmpty(connection,
                           "select mon$remote_protocol as P from mon$attachments"
                           " where mon$attachment_id = current_connection",
                           "P"),
              QString("TCPv4"));

    // Over the network only the first line of the error is compared, and OpenWorkQuery then checks
    // that nothing was left open there either.
    EXPECT_EQ(FailureMessage(connection, "select 1 as X from no_such_table").section('\n', 0, 0),
              QString("Dynamic SQL Error"));
    EXPECT_EQ(QueryOrEmpty(connection, OpenWorkQuery, "WORK"), QString("1 1"));

    const QString first = QueryOrEmpty(connection, ConnectionIdQuery, "ID");
    connection.Close();
    EXPECT_NE(QueryOrEmpty(connection, ConnectionIdQuery, "ID"), first);
}

} // namespace
