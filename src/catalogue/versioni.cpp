/*
 * Reads the installed versions of the schema, Firebird, the application, the driver, the web-view
 * loader and the archiver. The first two come from one-row queries on the given connection, the
 * application's from the settings file, and the other three from the FileVersion string of their
 * files in the program folder.
 */
#include "catalogue/versioni.h"

#include "catalogue/versionresource.h"
#include "core/controlchars.h"
#include "environment/databaseconnection.h"
#include "environment/inifile.h"
#include "environment/lowlevel.h"

#include <QtGlobal>

namespace {

// One column of a one-row statement, trimmed; empty text for NULL or no row.
QString QueryVersion(FirebirdConnection* c, const QString& statement, const QString& column) {
    // A null connection fails the assertion in debug builds; in release builds it gives empty
    // text, as a NULL value does.
    Q_ASSERT_X(c, "versioni", "c");
    if (!c)
        return {};
    // QueryText gives no value when the statement returns no row; value_or turns that into empty
    // text before trimming.
    return TrimControls(c->QueryText(statement, column).value_or(QString()));
}

// The result is not trimmed, unlike the query and settings values.
QString ProgramFileVersion(const QString& name) {
    return ReadVersionString(JoinPath(GetProgramFolder(), name), QStringLiteral("FileVersion"));
}

} // namespace

QString GetSchemaVersion(FirebirdConnection* c) {
    return QueryVersion(c, SchemaVersionStatement, QStringLiteral("VER"));
}

QString GetFirebirdVersion(FirebirdConnection* c) {
    return QueryVersion(c, FirebirdVersionStatement, QStringLiteral("FB"));
}

QString GetDriverVersion() {
    return ProgramFileVersion(DriverFileName);
}

QString GetApplicationVersion() {
    const IniFile settings(FindSettingsFile());
    return TrimControls(
        settings.ReadString(QStringLiteral("PRINCIPALE"), QStringLiteral("Versione"), QString()));
}

QString GetWebViewLoaderVersion() {
    return ProgramFileVersion(WebViewLoaderFileName);
}

QString GetArchiverVersion() {
    return ProgramFileVersion(ArchiverFileName);
}
