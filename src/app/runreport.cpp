/*
 * Turns a run's outcome into a JSON object for machines and stores it. OutcomeOf words the exit
 * code. ReportObject joins the report's own fields with the RunState's installed versions and
 * checklist, and with a backup list when one is passed. WriteStatusFile saves the result under the
 * program folder and reports failure as false instead of throwing.
 */
#include "app/runreport.h"

#include "catalogue/runstate.h"
#include "core/error.h"
#include "core/filesystem.h"
#include "core/timestamps.h"
#include "core/workfolder.h"
#include "environment/lowlevel.h"
#include "restore/backuplist.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

QString OutcomeOf(const QString& command, int exitCode) {
    // Checked before the switch, so codes of 128 and above read as interrupted for every command;
    // for example 130 gives "interrotto".
    if (exitCode >= 128)
        return QStringLiteral("interrotto");
    switch (exitCode) {
    case 0:
        // For a check, success means nothing needed updating; for the other commands it is plain
        // success.
        return command == QLatin1String("check") ? QStringLiteral("nessun aggiornamento")
                                                 : QStringLiteral("riuscito");
    case 1:
        return QStringLiteral("già in esecuzione");
    case 2:
        return QStringLiteral("avvio non riuscito");
    case 3:
        return QStringLiteral("aggiornamenti proposti");
    case 5:
        return QStringLiteral("non confermato");
    // Every other code, 4 and negative values included, counts as a failure.
    default:
        return QStringLiteral("non riuscito");
    }
}

QJsonObject ReportObject(const RunReport& report, const RunState& run,
                         const QList<BackupArchive>* backups) {
    QJsonObject object{{"command", report.Command},
                       {"exit_code", report.ExitCode},
                       {"outcome", OutcomeOf(report.Command, report.ExitCode)},
                       {"time", IsoWithOffset(QDateTime::currentDateTime())},
                       {"messages", QJsonArray::fromStringList(report.Messages)},
                       {"reason", report.Reason}};
    // The key is left out entirely when no versions were recorded.
    if (!run.InstalledVersions.isEmpty()) {
        QJsonObject versions;
        for (auto version = run.InstalledVersions.begin(); version != run.InstalledVersions.end();
             ++version)
            versions.insert(version.key(), version.value());
        object.insert("installed_versions", versions);
    }
    if (report.Command == QLatin1String("check") || report.Command == QLatin1String("update")) {
        QJsonArray components;
        // Only for check and update; size_kb becomes 0 when the third sub-item is not a whole
        // number.
        for (const ChecklistRow& row : run.Checklist)
            components.append(QJsonObject{{"name", row.Caption},
                                          {"installed", row.SubItem(0)},
                                          {"available", row.SubItem(1)},
                                          {"size_kb", row.SubItem(2).toLongLong()},
                                          {"proposed", row.Checked}});
        object.insert("components", components);
    }
    if (report.Command == QLatin1String("update")) {
        QJsonArray installed;
        // An update always gets the key, as an empty array when nothing was installed.
        for (const auto& [name, version] : report.Installed)
            installed.append(QJsonObject{{"name", name}, {"version", version}});
        object.insert("installed", installed);
    }
    // A null pointer leaves out the key; an empty list gives an empty array.
    if (backups) {
        QJsonArray listed;
        for (const BackupArchive& archive : *backups)
            listed.append(
                QJsonObject{{"name", archive.Name},
                            {"time", IsoWithOffset(archive.Moment)},
                            {"size", QFileInfo(JoinPath(run.BackupFolder, archive.Name)).size()}});
        object.insert("backups", listed);
    }
    return object;
}

bool WriteStatusFile(const QJsonObject& report) {
    const QString path = JoinPath(GetProgramFolder(), QStringLiteral("Orvo/stato.json"));
    try {
        // The folder is made first; an OrvantoError from either step turns into false, while other
        // exceptions pass through.
        EnsureWorkFolder(QFileInfo(path).path(), SharedWorkFolderMode);
        FileSystem().WriteFile(path, QJsonDocument(report).toJson());
        return true;
    } catch (const OrvantoError&) {
        return false;
    }
}
