/*
 * Checks and makes paths inside the program's work folder before anything is created, opened or
 * removed there. EnsureWorkFolder walks from the work folder down to the target with lstat. It
 * makes each missing folder with an exact mode and owner, syncs its parent, and refuses anything
 * that is not a real folder. OpenWorkFile opens without following links or blocking, then uses
 * fstat on the opened descriptor before it restores blocking mode and truncates. The read, check
 * and remove helpers build on the same tests, and each refusal is thrown with the path, what was
 * found there and what to do.
 */
#include "core/workfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString FileOperation = QStringLiteral("File di lavoro");
const QString FolderOperation = QStringLiteral("Cartella di lavoro");
const QString MakeOperation = QStringLiteral("Creazione della cartella");
const QString ReadOperation = QStringLiteral("Lettura del file");
// Appended to every refusal, so the message tells the person to remove what is at the path and
// start again.
const QString WhatToDo = QStringLiteral(": controllarlo e rimuoverlo, poi riavviare Orvanto");

// Paths reach the system calls in the encoding Qt uses for file names.
QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// What is at a path, in words, when it is not what the work folder should hold.
QString Found(mode_t mode) {
    // Callers pass a mode from lstat or fstat, never from stat, so a link is reported as a link
    // rather than as what it points to.
    if (S_ISLNK(mode))
        return QStringLiteral("è un collegamento simbolico");
    if (S_ISFIFO(mode))
        return QStringLiteral("è una FIFO (pipe con nome)");
    if (S_ISDIR(mode))
        return QStringLiteral("è una cartella");
    if (S_ISREG(mode))
        return QStringLiteral("è un file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("è un dispositivo");
    if (S_ISSOCK(mode))
        return QStringLiteral("è un socket");
    return QStringLiteral("è di un tipo sconosciuto");
}

// The refusal is thrown as WorkFileRefused, so callers can tell a refused file from other failures
// by its type.
[[noreturn]] void RefuseFile(const QString& path, const QString& found) {
    throw WorkFileRefused(
        OrvantoError::Failure(FileOperation, path,
                              found + QStringLiteral(", non un file regolare") + WhatToDo)
            .Message());
}

// A folder that is the wrong kind of entry is refused with a plain OrvantoError, not
// WorkFileRefused.
[[noreturn]] void RefuseFolder(const QString& path, mode_t mode) {
    throw OrvantoError::Failure(FolderOperation, path,
                                Found(mode) + QStringLiteral(", non una cartella") + WhatToDo);
}

// The folders from the work folder down to `folder`; `folder` alone when no part of its path is
// the work folder.
QStringList FoldersFromWorkFolder(const QString& folder) {
    // For the target /a/Orvo/Backup/x this gives /a/Orvo, then /a/Orvo/Backup, then
    // /a/Orvo/Backup/x. The loop climbs one parent at a time until it reaches a component with the
    // work folder's name. At the root, where path() returns the path itself, it gives the target
    // alone.
    const QString target = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QStringList folders;
    for (QString path = target;; path = QFileInfo(path).path()) {
        folders.prepend(path);
        if (QFileInfo(path).fileName() == WorkFolderName)
            return folders;
        if (QFileInfo(path).path() == path)
            return {target};
    }
}

// fsync on the folder makes a new entry in it durable; a failure to open or sync it is reported as
// a failure to make the folder.
void SyncFolder(const QString& folder) {
    const Descriptor directory(
        ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() < 0 || ::fsync(directory.Get()) != 0)
        throw OrvantoError::Failure(MakeOperation, folder, SystemReason(errno));
}

// Makes one missing folder with exactly that mode, owned as the program folder when run by root.
void MakeFolder(const QString& folder, mode_t mode, const struct stat& programFolder) {
    // EEXIST counts as success here: the caller's second lstat decides whether what exists is a
    // folder.
    if (::mkdir(Native(folder).constData(), mode) != 0) {
        const int error = errno;
        if (error == EEXIST)
            return;
        const OrvantoError failure =
            OrvantoError::Failure(MakeOperation, folder, SystemReason(error));
        // Permission and read-only errors become WorkFolderDenied; any other error stays a plain
        // failure.
        if (error == EACCES || error == EPERM || error == EROFS)
            throw WorkFolderDenied(failure.Message());
        throw failure;
    }
    // O_NOFOLLOW makes the mode and owner land on the folder just made, never on a link put in its
    // place.
    const Descriptor made(
        ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The mode given to mkdir() is reduced by the umask; the folder's mode is exact.
    if (made.Get() < 0 || ::fchmod(made.Get(), mode) != 0 ||
        (::geteuid() == 0 && ::fchown(made.Get(), programFolder.st_uid, programFolder.st_gid) != 0))
        throw OrvantoError::Failure(MakeOperation, folder, SystemReason(errno));
    SyncFolder(QFileInfo(folder).path());
}

} // namespace

void EnsureWorkFolder(const QString& folder, mode_t mode) {
    const QStringList folders = FoldersFromWorkFolder(folder);
    struct stat programFolder {};
    // This is usually the program folder; when the target lies outside any work folder, it is the
    // target's own parent.
    const QString owner = QFileInfo(folders.first()).path();
    if (::stat(Native(owner).constData(), &programFolder) != 0)
        throw OrvantoError::Failure(MakeOperation, folders.first(), SystemReason(errno));
    // The walk goes top down, so each parent is checked, or made, before its child.
    for (const QString& path : folders) {
        struct stat status {};
        if (::lstat(Native(path).constData(), &status) != 0) {
            // Any lstat error other than a missing entry stops the run with the path.
            if (errno != ENOENT)
                throw OrvantoError::Failure(FolderOperation, path, SystemReason(errno));
            MakeFolder(path, path == folders.last() ? mode : SharedWorkFolderMode, programFolder);
            // lstat runs again because MakeFolder also accepts an entry that already existed, and
            // the type test below must see that entry.
            if (::lstat(Native(path).constData(), &status) != 0)
                throw OrvantoError::Failure(FolderOperation, path, SystemReason(errno));
        }
        // A link to a folder fails here, because lstat does not follow it.
        if (!S_ISDIR(status.st_mode))
            RefuseFolder(path, status.st_mode);
    }
}

Descriptor OpenWorkFile(const QString& path, int flags, mode_t mode) {
    const QByteArray native = Native(path);
    // O_TRUNC is removed here and O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are added; ftruncate does
    // the truncation further down.
    Descriptor file(
        ::open(native.constData(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    struct stat status {};
    if (file.Get() < 0) {
        // errno is saved before lstat can overwrite it, so a missing file reports the open's own
        // error.
        const int error = errno;
        // A link refuses with ELOOP, a FIFO without a reader with ENXIO: say what is there.
        if (::lstat(native.constData(), &status) == 0 && !S_ISREG(status.st_mode))
            RefuseFile(path, Found(status.st_mode));
        throw OrvantoError::Failure(FileOperation, path, SystemReason(error));
    }
    // The type is checked on the opened descriptor, so the test is about the object actually
    // opened, whatever lstat saw.
    if (::fstat(file.Get(), &status) != 0)
        throw OrvantoError::Failure(FileOperation, path, SystemReason(errno));
    if (!S_ISREG(status.st_mode))
        RefuseFile(path, Found(status.st_mode));
    // Writing through a second name would change a file elsewhere.
    if ((flags & O_ACCMODE) != O_RDONLY && status.st_nlink > 1)
        RefuseFile(path, QStringLiteral("ha altri nomi (collegamenti fisici)"));
    // Once every check has passed, O_NONBLOCK is cleared so that later reads and writes block
    // normally.
    const int open = ::fcntl(file.Get(), F_GETFL);
    if (open < 0 || ::fcntl(file.Get(), F_SETFL, open & ~O_NONBLOCK) != 0 ||
        ((flags & O_TRUNC) && ::ftruncate(file.Get(), 0) != 0))
        throw OrvantoError::Failure(FileOperation, path, SystemReason(errno));
    return file;
}

std::optional<QByteArray> ReadWorkFile(const QString& path) {
    struct stat status {};
    // Only a missing entry gives no value; any other lstat failure goes on to OpenWorkFile, which
    // reports it.
    if (::lstat(Native(path).constData(), &status) != 0 && errno == ENOENT)
        return std::nullopt;
    const Descriptor file = OpenWorkFile(path, O_RDONLY);
    QByteArray content;
    // Reads in 64 KiB chunks until end of file, and retries a read cut short by a signal.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw OrvantoError::Failure(ReadOperation, path, SystemReason(errno));
        // A read of zero bytes means end of file; an empty file gives empty content, not an absent
        // one.
        if (got == 0)
            return content;
        content.append(buffer, got);
    }
}

// A trailing separator would make lstat() follow a link.
void CheckWorkFile(const QString& path) {
    struct stat status {};
    // A missing entry, or one lstat cannot read, passes; only an entry of another type is refused.
    if (::lstat(Native(QDir::cleanPath(path)).constData(), &status) == 0 &&
        !S_ISREG(status.st_mode))
        RefuseFile(path, Found(status.st_mode));
}

void RemoveWorkSubfolder(const QString& path) {
    const QFileInfo folder(QDir::cleanPath(path));
    // isDir follows links, so isSymLink sends a link to a folder to QFile::remove, which removes
    // only the link.
    if (folder.isDir() && !folder.isSymLink())
        QDir(folder.filePath()).removeRecursively();
    else
        QFile::remove(folder.filePath());
}

void CheckWorkSubfolder(const QString& path) {
    struct stat status {};
    const QString folder = QDir::cleanPath(path);
    // A missing entry passes; anything but a real folder, including a link to one, is refused with
    // its path.
    if (::lstat(Native(folder).constData(), &status) == 0 && !S_ISDIR(status.st_mode))
        RefuseFolder(folder, status.st_mode);
}
