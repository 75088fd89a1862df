/*
 * Keeps the update journal as a small INI file under the program folder. WriteJournal turns an
 * UpdateJournal into UTF-8 text and hands it to FileSystem::WriteFile in one call. ReadJournal
 * parses that text back with IniText. RemoveJournal deletes the file and syncs its folder. Writer
 * and reader share the section and key names declared below. CheckWorkFolders checks the work
 * folders and the fixed work files, the journal among them, for unexpected kinds of entry.
 */
#include "pipeline/journal.h"

#include "catalogue/runstate.h"
#include "catalogue/services.h"
#include "catalogue/signedcatalogue.h"
#include "core/error.h"
#include "core/filesystem.h"
#include "core/runlog.h"
#include "core/userinterface.h"
#include "core/workfolder.h"
#include "environment/inifile.h"
#include "environment/lowlevel.h"
#include "pipeline/archiverecords.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString JournalFileName = QStringLiteral("Orvo/aggiornamento-in-corso.ini");
const QString MainSection = QStringLiteral("AGGIORNAMENTO");
const QString AddedSection = QStringLiteral("FILE AGGIUNTI");
const QString PhaseKey = QStringLiteral("Fase");
const QString ArchiveKey = QStringLiteral("Archivio");
const QString ArchiveSha256Key = QStringLiteral("SHA-256 dell'archivio");
const QString DatabaseKey = QStringLiteral("Database");
const QString SettingsKey = QStringLiteral("Impostazioni");
const QString ScriptKey = QStringLiteral("Script in corso");
const QString ServerBackupKey = QStringLiteral("Copia del database sul server");
const QString VersionKey = QStringLiteral("Versione");
const QString RestoreKey = QStringLiteral("Ripristino");
const QString Yes = QStringLiteral("sì");
const QString ApplyingPhase = QStringLiteral("applicazione");
const QString AppliedPhase = QStringLiteral("applicato");

// Values stand in double quotes, so that the reader keeps leading and trailing blanks.
QByteArray Line(const QString& key, const QString& value) {
    // For example, Line("Versione", "1.2") gives Versione="1.2" followed by CR LF.
    return (key + "=\"" + value + "\"\r\n").toUtf8();
}

} // namespace

QString JournalPath() {
    return JoinPath(GetProgramFolder(), JournalFileName);
}

void WriteJournal(FileSystem& files, const UpdateJournal& journal) {
    // The text starts with the UTF-8 byte-order mark, then the main section header.
    QByteArray text = "\xEF\xBB\xBF[" + MainSection.toUtf8() + "]\r\n";
    // Only Applied is written as AppliedPhase. When reading, any other value, missing ones
    // included, comes back as Applying, which leads a recovery to roll back.
    text += Line(PhaseKey,
                 journal.Phase == UpdateJournal::Stage::Applied ? AppliedPhase : ApplyingPhase);
    text += Line(ArchiveKey, journal.Archive);
    text += Line(ArchiveSha256Key, journal.ArchiveSha256);
    text += Line(DatabaseKey, journal.DatabasePath);
    text += Line(SettingsKey, journal.SettingsPath);
    text += Line(ScriptKey, journal.RunningScript);
    text += Line(ServerBackupKey, journal.ServerBackup);
    text += Line(VersionKey, journal.NewVelmoraVersion);
    // An empty value reads back as false.
    text += Line(RestoreKey, journal.Restoring ? Yes : QString());
    text += "[" + AddedSection.toUtf8() + "]\r\n";
    // Added files are keyed 1, 2, 3 in list order. With two files, the reader reads keys 1 and 2,
    // finds 3 empty and stops.
    for (int i = 0; i < journal.AddedFiles.size(); ++i)
        text += Line(QString::number(i + 1), journal.AddedFiles[i]);
    // The whole journal goes to disk in this single call, so no partial journal is written field
    // by field.
    files.WriteFile(JournalPath(), text);
}

QString StagingFolder() {
    return AddTrailingSeparator(
        JoinPath(GetProgramFolder(), WorkFolderName + QStringLiteral("/Ripristino")));
}

bool UpdateUnfinished() {
    const QFileInfo journal(JournalPath());
    // exists() follows a link, so a dangling link would count as absent. isSymLink still reports
    // it, and ReadJournal then meets it.
    return journal.exists() || journal.isSymLink();
}

std::optional<UpdateJournal> ReadJournal() {
    const std::optional<QByteArray> content = ReadWorkFile(JournalPath());
    if (!content)
        return std::nullopt;
    const IniText reader(*content);
    const auto value = [&reader](const QString& key) {
        return reader.ReadString(MainSection, key, QString());
    };
    UpdateJournal journal;
    journal.Phase = value(PhaseKey) == AppliedPhase ? UpdateJournal::Stage::Applied
                                                    : UpdateJournal::Stage::Applying;
    journal.Archive = value(ArchiveKey);
    journal.ArchiveSha256 = value(ArchiveSha256Key);
    journal.DatabasePath = value(DatabaseKey);
    journal.SettingsPath = value(SettingsKey);
    journal.RunningScript = value(ScriptKey);
    journal.ServerBackup = value(ServerBackupKey);
    journal.NewVelmoraVersion = value(VersionKey);
    journal.Restoring = value(RestoreKey) == Yes;
    // The loop ends at the first missing or empty value. Numbering must therefore start at 1 with
    // no gaps, and an empty entry in AddedFiles would hide the entries after it.
    for (int i = 1;; ++i) {
        const QString added = reader.ReadString(AddedSection, QString::number(i), QString());
        if (added.isEmpty())
            break;
        journal.AddedFiles.append(added);
    }
    return journal;
}

void RemoveJournal(FileSystem& files) {
    files.Remove(JournalPath());
    // The folder is synced so that the removal itself reaches the disk.
    files.SyncFolder(JoinPath(GetProgramFolder(), QStringLiteral("Orvo")));
}

void CheckWorkFolders(const RunState& run) {
    const QString workFolder = JoinPath(GetProgramFolder(), WorkFolderName);
    // For these two folders, each entry inside is checked as well as the folder itself.
    const QStringList entriesOnly = {run.CopyFolder, run.BackupFolder};
    for (const QString& folder : entriesOnly + QStringList{workFolder, StagingFolder()})
        CheckWorkSubfolder(folder);
    // The ".1" and ".nuovo" companions of each work file are checked too.
    for (const QString& file :
         {RunLogPath(), RunLogPath() + ".1", JournalPath(), JournalPath() + ".nuovo",
          AcceptedSignaturePath(), AcceptedSignaturePath() + ".nuovo", ArchiveRecordsPath(),
          ArchiveRecordsPath() + ".nuovo"})
        CheckWorkFile(file);
    for (const QString& folder : entriesOnly) {
        const QDir entries(folder);
        // Hidden and system entries are listed too, so none of them escapes the check.
        for (const QString& name : entries.entryList(QDir::AllEntries | QDir::System |
                                                     QDir::Hidden | QDir::NoDotAndDotDot))
            CheckWorkFile(entries.filePath(name));
    }
}
