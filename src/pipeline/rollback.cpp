#include "pipeline/rollback.h"

#include "catalogue/deltaoffer.h"
#include "catalogue/requiredfiles.h"
#include "catalogue/runstate.h"
#include "catalogue/services.h"
#include "core/descriptor.h"
#include "core/error.h"
#include "core/filesystem.h"
#include "core/runlog.h"
#include "core/stoprequest.h"
#include "core/workfolder.h"
#include "environment/databaseconnection.h"
#include "environment/inifile.h"
#include "environment/lowlevel.h"
#include "pipeline/archivelisting.h"
#include "pipeline/archiverecords.h"
#include "pipeline/commandrunner.h"
#include "pipeline/journal.h"
#include "platform/executable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>
#include <fcntl.h>
#include <optional>

namespace {

// Why the archive may not be unpacked into the installation; empty when it may. A link or another
// special entry would be installed as such. An archive whose content was never recorded (put in
// the backup folder by hand, or made by an earlier version) must hold what every backup of an
// installation holds, Velmora and the updater, for a restore to put it in place of the
// installation's files.
QString Refusal(const ArchiveListing& listing, const UpdateJournal& journal) {
    if (!listing.Refusal.isEmpty())
        return listing.Refusal;
    for (const ArchiveEntry& entry : listing.Entries) {
        if (entry.Special)
            return entry.Path + " non è un file regolare";
    }
    if (!journal.Restoring || !journal.ArchiveSha256.isEmpty())
        return {};
    for (const QString& name : {VelmoraExecutableName, UpdaterExecutableName}) {
        if (!listing.HoldsFile(name, Qt::CaseInsensitive))
            return "non contiene " + name +
                   ", che ogni copia di sicurezza di questa "
                   "installazione contiene";
    }
    return {};
}

// Unpacks the whole archive into an empty staging folder and syncs what came out; the log gets
// the reason when that cannot be done. The archive is opened once and read, by the checksum and
// by the archiver, through that handle ("/proc/self/fd/N", which the archiver inherits): a file
// put in its place meanwhile is never read. An archive whose SHA-256 differs from the one it was
// written with is refused. Throws OrvantoError naming the staging folder when it is a link or a
// file.
RollbackResult Stage(FileSystem& files, RunLog& log, const UpdateJournal& journal,
                     const QString& staging) {
    // A link there is never followed: emptying it would empty another folder.
    CheckWorkSubfolder(staging);
    const QString& archive = journal.Archive;
    std::optional<Descriptor> held;
    QString heldPath;
    try {
        held.emplace(OpenWorkFile(archive, O_RDONLY));
        heldPath = InheritedPath(*held);
    } catch (const OrvantoError& error) {
        log.Reason(error.Message());
        return RollbackResult::ArchiveUnusable;
    }
    if (!journal.ArchiveSha256.isEmpty() &&
        FileSha256(heldPath).compare(journal.ArchiveSha256, Qt::CaseInsensitive) != 0) {
        log.Reason("L'archivio " + archive +
                   " non è quello scritto dalla copia di sicurezza (SHA-256 diverso): non viene "
                   "usato");
        return RollbackResult::ArchiveUnusable;
    }
    const ArchiveListing listing = ListArchive(heldPath);
    if (const QString refusal = Refusal(listing, journal); !refusal.isEmpty()) {
        log.Reason("L'archivio " + archive + " non si può ripristinare: " + refusal);
        return RollbackResult::ArchiveUnusable;
    }
    QDir(staging).removeRecursively();
    try {
        EnsureWorkFolder(staging, PrivateWorkFolderMode);
    } catch (const OrvantoError& error) {
        log.Reason(error.Message());
        return RollbackResult::StagingFailed;
    }
    const qint64 available = QStorageInfo(staging).bytesAvailable();
    if (listing.FileSize() >= available) {
        log.Reason(QStringLiteral("Lo spazio libero in %1 non basta per estrarre l'archivio %2: "
                                  "servono %3 byte, ne restano %4")
                       .arg(staging, archive)
                       .arg(listing.FileSize())
                       .arg(available));
        QDir(staging).removeRecursively();
        return RollbackResult::StagingFailed;
    }
    // The command line names the archive; the archiver reads it through the handle.
    Command unpack = ArchiveRestoreCommand(archive, staging);
    std::replace(unpack.Arguments.begin(), unpack.Arguments.end(), archive, heldPath);
    QString failure;
    if (RunCommand(unpack, nullptr, &failure) != 0) {
        log.Reason(failure);
        // What the archiver wrote before it failed (the disk full, most often) goes again.
        QDir(staging).removeRecursively();
        return TestArchive(heldPath) ? RollbackResult::StagingFailed
                                     : RollbackResult::ArchiveUnusable;
    }
    for (const QString& name : QDir(staging).entryList(QDir::Files | QDir::Hidden))
        files.SyncFile(staging + name);
    files.SyncFolder(staging);
    return RollbackResult::Done;
}

const QString MainSection = QStringLiteral("PRINCIPALE");
const QString VersionKey = QStringLiteral("Versione");

// Writes into the settings file Velmora's version as the staged copy of it holds it, leaving the
// rest of the file as it is; nothing changes when the archive holds no settings file, when that
// lacks the key, or when the version is already the same. Returns whether it wrote.
bool RestoreVersion(FileSystem& files, const QString& staging, const QString& settings) {
    if (settings.isEmpty())
        return false;
    QFile staged(staging + QFileInfo(FollowLinks(settings)).fileName());
    if (!staged.open(QIODevice::ReadOnly))
        return false;
    const QString archived = IniText(staged.readAll()).ReadString(MainSection, VersionKey, {});
    if (archived.isNull() || IniFile(settings).ReadString(MainSection, VersionKey, {}) == archived)
        return false;
    WriteIniValue(files, settings, MainSection, VersionKey, archived);
    return true;
}

} // namespace

RollbackResult RollBack(const Services& services, const UpdateJournal& journal) {
    // A request to stop waits for the end: cut short, the installation would stay mixed.
    const StopShield shield(StopShield::Kind::Whole);
    FileSystem& files = services.Files;
    const QString staging = StagingFolder();
    const RollbackResult staged = Stage(files, services.Log, journal, staging);
    if (staged != RollbackResult::Done)
        return staged;
    // From here on the installation is being put back, whatever the journal said before.
    UpdateJournal rollingBack = journal;
    rollingBack.Phase = UpdateJournal::Stage::Applying;
    WriteJournal(files, rollingBack);

    // Installed files get back their archived content, the present one becoming the kept copy;
    // the database and the settings are simply replaced. Each keeps the owner and mode of the
    // file it replaces.
    QStringList touched;
    const auto put = [&](const QString& name, const QString& target, bool keepPresent) {
        const QString staged = staging + name;
        if (!FileExists(staged))
            return false;
        if (keepPresent)
            files.ReplaceKeepingCopy(staged, target, KeptCopyPath(target));
        else
            files.Replace(staged, target);
        touched.append(target);
        return true;
    };
    const RequiredFileList required = services.Run.RequiredFiles;
    for (const RequiredFile& file : required) {
        if (file.ComponentName == Component::Archiver || file.ComponentName == Component::Schema)
            continue;
        const QString target = InstalledPath(file);
        if (put(file.FileName, target, true))
            continue;
        if (journal.AddedFiles.contains(target)) {
            files.Remove(target);
            touched.append(target);
        } else if (journal.Restoring && QFileInfo(target).isFile() &&
                   file.FileName != UpdaterExecutableName) {
            // Not part of the installation the archive holds: it stays only as its kept copy. The
            // updater always stays: without it nothing could be updated or restored again.
            files.Remove(KeptCopyPath(target));
            files.Rename(target, KeptCopyPath(target));
            touched.append(target);
        }
    }
    services.Connection.Close();
    if (!journal.DatabasePath.isEmpty())
        put(QFileInfo(journal.DatabasePath).fileName(), journal.DatabasePath, false);
    // A settings file that is a link gets its content, or its version, back where the link leads.
    if (journal.Restoring)
        RestoreVersion(files, staging, journal.SettingsPath);
    else if (!journal.SettingsPath.isEmpty())
        put(QFileInfo(journal.SettingsPath).fileName(), FollowLinks(journal.SettingsPath), false);
    files.SyncFoldersOf(touched);
    RemoveJournal(files);
    QDir(staging).removeRecursively();
    return RollbackResult::Done;
}

RollbackResult RestoreBackup(const Services& services, const QString& archive) {
    UpdateJournal journal;
    journal.Archive = archive;
    journal.ArchiveSha256 = RecordedSha256(archive);
    journal.Restoring = true;
    journal.SettingsPath = FindSettingsFile();
    if (!services.Run.DatabasePath.isEmpty())
        journal.DatabasePath = JoinPath(GetProgramFolder(), services.Run.DatabasePath);
    return RollBack(services, journal);
}
