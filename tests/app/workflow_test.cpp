/*
 * Tests that a client/server installation is recognised from its settings and that the update
 * check reads versions through a real Firebird server. Settings name the server host and the
 * database path on it, and an nginx site serves the update catalogue. The workflow must open the
 * database by its remote name, log Client/Server, and offer only the schema step, ticked.
 */
#include "app/workflow.h"
#include "support/firebirdfixture.h"
#include "support/nginxserver.h"
#include "support/recordinginterface.h"
#include "support/tempinstall.h"

#include <QDir>
#include <gtest/gtest.h>

// A client/server installation: "Database server" names the host, "Database" is the database's
// path on it, and the show-time sequence reads the versions through the real server.
TEST(FirebirdServerWorkflow, AClientServerInstallationIsAnalysedAndCheckedThroughTheServer) {
    TempInstallation install;
    FirebirdServer server;
    const QString database = install.Root() + "/server-side.fdb";
    // The database is made through the server at schema 212, one below the 213 the catalogue
    // offers, so the schema row is due.
    CreateDatabase(server.RemoteName(database), QString("212"));
    QDir().mkpath(install.Root() + "/site");
    install.WriteFile("site/update.ini", "[VERSIONI]\nSchema database=213\nFirebird=99.0\n");
    NginxServer site(install.Root() + "/site");
    install.WriteSettings("[PRINCIPALE]\nDatabase server=" + server.Host().toUtf8() +
                          "\nDatabase=" + database.toUtf8() +
                          "\n[ORVANTO]\nRemote url=" + site.BaseUrl().toUtf8() + "\n");

    RecordingInterface ui;
    Workflow flow(ui, {});
    EXPECT_EQ(flow.Connection().Database(), server.RemoteName(database));
    EXPECT_EQ(flow.State().Info.ArchivioLabel,
              "Percorso archivio dati (database " + database + ")");
    flow.ResetAndCheck();

    EXPECT_TRUE(ui.Errors.isEmpty()) << ui.Errors.join('\n').toStdString();
    EXPECT_TRUE(ui.Log.contains("  Client/Server")) << ui.Log.join('\n').toStdString();
    // The catalogue also lists Firebird 99.0, which must not turn into a row for this
    // installation.
    ASSERT_EQ(flow.State().Checklist.size(), 1)
        << "no Firebird row for a client/server installation";
    EXPECT_EQ(flow.State().Checklist[0].Caption, QString("Schema database"));
    EXPECT_EQ(flow.State().Checklist[0].SubItem(0), QString("212"));
    EXPECT_TRUE(flow.State().Checklist[0].Checked);
    EXPECT_TRUE(flow.State().UpdateButtonVisible);
    flow.Connection().Close();
}
