/*
 * Records the state of a demo installation so tests can compare it before and after a run: the
 * SHA-256 of each file in the program folder, plus the database's schema step and whether script
 * 206's column exists. TakeSnapshot walks the folder and queries the database, and PrintTo lets
 * GoogleTest print a snapshot.
 */
#include "support/installationsnapshot.h"

#include "support/demosite.h"
#include "support/firebirdfixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

// The schema step, and whether script 206's column is there, in one isql run.
const char* const SchemaStepAndScriptColumn =
    "SELECT CAST(RDB$DESCRIPTION AS VARCHAR(20)), (SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE "
    "RDB$RELATION_NAME = 'CLIENTI' AND RDB$FIELD_NAME = 'CITTA') FROM RDB$DATABASE";

// A file that cannot be opened or read gets the text "unreadable" instead of a digest, so it still
// appears in the snapshot.
QByteArray Digest(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return "unreadable";
    return hash.result().toHex();
}

} // namespace

void PrintTo(const InstallationSnapshot& snapshot, std::ostream* out) {
    // Only the first 12 hex digits of each digest are printed, to keep failure messages short.
    for (auto file = snapshot.Files.begin(); file != snapshot.Files.end(); ++file)
        *out << "\n  " << file.key().toStdString() << " " << file.value().left(12).toStdString();
    *out << "\n  schema " << snapshot.Schema.toStdString() << ", column "
         << snapshot.Column.toStdString();
}

InstallationSnapshot TakeSnapshot(const DemoSite& site) {
    InstallationSnapshot snapshot;
    const QDir folder(site.ProgramFolder());
    QDirIterator entries(folder.path(), QDir::Files | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        // Skips the Orvo folder, .bak files, 7za.exe and the database file; the database is
        // compared through the query below instead of its bytes.
        const QString name = folder.relativeFilePath(entries.next());
        if (!name.startsWith("Orvo/") && !name.endsWith(".bak") && name != "7za.exe" &&
            name != QFileInfo(site.DatabaseFile()).fileName())
            snapshot.Files.insert(name, Digest(entries.filePath()));
    }
    const QStringList database = QueryRow(site.DatabaseFile(), SchemaStepAndScriptColumn);
    // QueryRow splits isql's output on blanks; value() gives an empty string when fewer than two
    // values came back.
    snapshot.Schema = database.value(0);
    snapshot.Column = database.value(1);
    return snapshot;
}
