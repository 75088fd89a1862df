#pragma once

#include <QString>

struct Services;
struct UpdateJournal;

enum class RollbackResult {
    Done,
    // The archive is missing, fails the archiver's test, or is not the one that was written (its
    // SHA-256 differs from the one recorded): nothing was changed.
    ArchiveUnusable,
    // The archive is sound but could not be unpacked (no space left, most often): nothing was
    // changed.
    StagingFailed,
};

// Puts the installation back as the journal describes, in a way that is safe to interrupt and
// needs no free space once started: the whole archive is first unpacked into a staging folder and
// synced, then the journal is written, then each file is renamed into place (the present one
// moved aside to its kept copy). Files of the archiver and database scripts are never put back;
// files the journal lists as added are removed; the database and the settings file come back when
// the journal names them and the archive holds them. At the end the journal is removed. Running
// it again after an interruption gives the same result. Throws OrvantoError when a file operation
// fails half-way; the journal then stays for the next start. Requests to stop the run let the
// rollback end (only a kill cuts it short; the journal then stays for the next start).
RollbackResult RollBack(const Services& services, const UpdateJournal& journal);

// The restore action: puts back a backup archive the person chose, with the database when the
// archive holds it. Installed files the archive lacks, but the updater, are moved aside to their
// kept copies; of the settings file only Velmora's version is put back, as the archived copy holds
// it. An archive whose SHA-256 was recorded when it was written must still have it; one that was
// never recorded must hold Velmora and the updater. Interrupted, it is finished by the next start
// like a rollback.
RollbackResult RestoreBackup(const Services& services, const QString& archive);
