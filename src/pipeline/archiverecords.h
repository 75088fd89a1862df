#pragma once

#include <QString>

class FileSystem;

// The SHA-256 of every backup archive that this installation's Orvanto wrote, by archive name, in
// "Orvo/copie-di-sicurezza.ini": outside the backup folder, which may be a disk that others can
// write, so that an archive put in place of one of them is known for what it is.
QString ArchiveRecordsPath();

// Records the archive's SHA-256, forgetting the archives of its folder that are gone.
void RecordArchive(FileSystem& files, const QString& archive, const QString& sha256);

// The SHA-256 recorded for the archive; empty when none was (an archive of an earlier version,
// or one put in the folder by hand).
QString RecordedSha256(const QString& archive);
