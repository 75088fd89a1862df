/*
 * Names the server-side file for a pre-update backup and runs that backup through the Firebird
 * service manager. ServerBackupPath only works on text in the server's path syntax. BackUpOnServer
 * attaches to "server:service_mgr" with the fixed database user and starts a backup action. It
 * then keeps querying the service until its output ends, and turns a Firebird exception into an
 * OrvantoError.
 */
#include "environment/serverbackup.h"

#include "core/error.h"
#include "environment/databaseconnection.h"
#include "environment/firebirdapi.h"

#include <QFile>

QString ServerBackupPath(const QString& databaseFile, const QString& folder, const QString& stamp) {
    // Either separator counts, because the path is the server's. With none, slash is -1 and the
    // whole text is the name: for "C:\db\maindb.fdb" slash is 5 and name is "maindb.fdb".
    const qsizetype slash = qMax(databaseFile.lastIndexOf('/'), databaseFile.lastIndexOf('\\'));
    QString name = databaseFile.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf('.');
    // The test dot > 0 keeps a name whose only dot is its first character, such as ".fdb", whole.
    if (dot > 0)
        name.truncate(dot);
    // With no folder, the target is the database path up to and including its last separator, or
    // empty for a bare file name.
    QString target = folder.isEmpty() ? databaseFile.left(slash + 1) : folder;
    // Backslashes are used only when the folder has them and no slash; a missing trailing
    // separator is added, so "D:\copie" becomes "D:\copie\".
    const QChar separator = target.contains('\\') && !target.contains('/') ? '\\' : '/';
    if (!target.isEmpty() && !target.endsWith(separator))
        target += separator;
    return target + name + "_" + stamp + ".fbk";
}

void BackUpOnServer(const ServerDatabase& database, const QString& backupFile) {
    try {
        // Calls given this status report failures by throwing, and the catch at the end turns them
        // into OrvantoError.
        ThrowingStatus status;
        const ParameterBlock attach(status, Firebird::IXpbBuilder::SPB_ATTACH);
        attach->insertString(&status, isc_spb_user_name, DatabaseUser.toLatin1().constData());
        attach->insertString(&status, isc_spb_password, DatabasePassword.toLatin1().constData());
        const Handle<Firebird::IProvider> provider(Master()->getDispatcher());
        const QByteArray manager = QFile::encodeName(database.Server + ":service_mgr");
        Handle<Firebird::IService> service(provider->attachServiceManager(
            &status, manager.constData(), attach->getBufferLength(&status),
            attach->getBuffer(&status)));
        const ParameterBlock start(status, Firebird::IXpbBuilder::SPB_START);
        start->insertTag(&status, isc_action_svc_backup);
        start->insertString(&status, isc_spb_dbname,
                            QFile::encodeName(database.Database).constData());
        start->insertString(&status, isc_spb_bkp_file, QFile::encodeName(backupFile).constData());
        service->start(&status, start->getBufferLength(&status), start->getBuffer(&status));
        // Without a verbose backup the service gives no lines; asking for one waits for the end,
        // and an error of the backup comes back as the error of the query.
        const unsigned char items[] = {isc_info_svc_line};
        for (;;) {
            unsigned char answer[1024];
            // Each answer starts with the item tag and then a two-byte little-endian length.
            // Another tag, or a line of length zero, means the service has no more output.
            service->query(&status, 0, nullptr, sizeof items, items, sizeof answer, answer);
            if (answer[0] != isc_info_svc_line)
                break;
            const unsigned length = answer[1] | (answer[2] << 8);
            if (length == 0)
                break;
        }
        service->detach(&status);
        service.Closed();
    } catch (const Firebird::FbException& error) {
        // The message names the database, the server and the target file, then gives Firebird's
        // text taken from the exception's status.
        throw OrvantoError("Copia del database " + database.Database + " sul server " +
                           database.Server + " in " + backupFile +
                           " non riuscita: " + ErrorText(error.getStatus()));
    }
}
