#include "pipeline/workfolderscan.h"

#include "catalogue/runstate.h"
#include "core/workfolder.h"
#include "environment/lowlevel.h"
#include "pipeline/backup.h"
#include "pipeline/download.h"
#include "pipeline/journal.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Removes what a killed download or backup left: files ending in ".part". A link among them is
// removed itself, never followed.
void RemovePartialFiles(const QString& folder) {
    for (const QString& name : QDir(folder).entryList({"*.part"}, QDir::Files | QDir::System))
        QFile::remove(JoinPath(folder, name));
}

} // namespace

bool ScanWorkFolders(const RunState& run, int flags) {
    // While an update is unfinished its kept copies and its archive may still be needed.
    if (UpdateUnfinished())
        flags &= ~(2 | 4);
    if (flags & 1) {
        for (const RequiredFile& file : run.RequiredFiles) {
            const QString unpacked = JoinPath(run.CopyFolder, file.FileName);
            if (FileExists(unpacked))
                QFile::remove(unpacked);
            else if (FileExists(unpacked + ".7z"))
                QFile::remove(unpacked + ".7z");
        }
        for (const QString& script : QDir(run.CopyFolder).entryList({"*.sql"}, QDir::Files))
            QFile::remove(JoinPath(run.CopyFolder, script));
        RemovePartialFiles(run.CopyFolder);
        // A partial archive is never a backup: it goes with the partial downloads, at every start
        // too, even while an update is unfinished (its journal names a whole archive).
        RemovePartialFiles(run.BackupFolder);
        // Folders a killed rollback or unpacking left.
        RemoveWorkSubfolder(StagingFolder());
        for (const QString& name : QDir(run.CopyFolder)
                                       .entryList({"*" + UnpackFolderSuffix},
                                                  QDir::AllEntries | QDir::System | QDir::Hidden))
            RemoveWorkSubfolder(JoinPath(run.CopyFolder, name));
    }
    if (flags & 2) {
        RemovePartialFiles(run.BackupFolder);
        ApplyBackupRetention(run.BackupFolder, QDate::currentDate());
    }
    if (flags & 4) {
        for (const RequiredFile& file : run.RequiredFiles) {
            const QString kept = KeptCopyPath(InstalledPath(file));
            if (FileExists(kept))
                QFile::remove(kept);
        }
    }
    return true;
}
