#include "platform/singleinstance.h"

#include "core/descriptor.h"
#include "core/error.h"
#include "core/workfolder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString LockOperation = QStringLiteral("Blocco contro una seconda istanza su");

[[noreturn]] void Fail(const QString& path, const QString& reason) {
    throw OrvantoError::Failure(LockOperation, path, reason);
}

[[noreturn]] void Fail(const QString& path, int error) {
    Fail(path, QString::fromLocal8Bit(std::strerror(error)));
}

// The errors of a user who may not change the installation.
bool IsNotWritable(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// The lock file's name is a digest of the guard name, which may hold any character.
QString LockFilePath(const QString& folder, const QByteArray& guardName) {
    const QByteArray digest =
        QCryptographicHash::hash(guardName, QCryptographicHash::Sha256).toHex();
    return folder + "/istanza-" + QString::fromLatin1(digest.left(32)) + ".lock";
}

// Gives the lock file to those who may change the installation and to no one else: the work
// folder's owner (root makes it that owner's), and the folder's group when that group may write
// the folder. A lock file an older version left readable by every user is mended the same way.
void KeepToTheInstallation(int fd, const QString& path, const QString& folder,
                           const struct stat& file) {
    struct stat owner {};
    if (::stat(QFile::encodeName(folder).constData(), &owner) != 0)
        Fail(folder, errno);
    const mode_t mode = (owner.st_mode & S_IWGRP) ? 0660 : 0600;
    if (::geteuid() == 0 && (file.st_uid != owner.st_uid || file.st_gid != owner.st_gid) &&
        ::fchown(fd, owner.st_uid, owner.st_gid) != 0)
        Fail(path, errno);
    if ((file.st_mode & 07777) != mode && (::geteuid() == 0 || ::geteuid() == file.st_uid) &&
        ::fchmod(fd, mode) != 0)
        Fail(path, errno);
}

// The process that holds the lock on the file, as /proc/locks tells; 0 when none is found.
pid_t LockHolder(const struct stat& file) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    const QString device = QStringLiteral("%1:%2:%3")
                               .arg(major(file.st_dev), 2, 16, QChar('0'))
                               .arg(minor(file.st_dev), 2, 16, QChar('0'))
                               .arg(file.st_ino);
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; lines of waiters hold "->".
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == QLatin1String("FLOCK") && fields[5] == device)
            return fields[4].toInt();
    }
    return 0;
}

// Throws when the lock is held by a process that is no updater of this installation (its program
// is not a file of the program folder): no update could start while it holds the lock, which is
// a fault for the administrator to mend, not a second instance. A holder that cannot be told (this
// user may not look at it) counts as a second instance.
void RefuseStrangeHolder(const QString& path, const QString& folder, const struct stat& file) {
    const pid_t holder = LockHolder(file);
    if (holder <= 0)
        return;
    QString program = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(holder));
    program.remove(QStringLiteral(" (deleted)"));
    if (program.isEmpty() || QFileInfo(program).absolutePath() ==
                                 QFileInfo(QFileInfo(folder).absolutePath()).canonicalFilePath())
        return;
    struct stat process {};
    QString user = QStringLiteral("?");
    if (::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(holder)).constData(), &process) ==
        0) {
        const passwd* entry = ::getpwuid(process.st_uid);
        user = entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(process.st_uid);
    }
    throw LockHeldElsewhere(
        OrvantoError::Failure(
            LockOperation, path,
            QStringLiteral("è tenuto dal processo %1 (%2, utente %3), che non è Orvanto di questa "
                           "installazione: finché lo tiene nessun aggiornamento può partire; "
                           "terminare quel processo")
                .arg(holder)
                .arg(program, user))
            .Message());
}

// Locks the file at `path` in `folder` for the life of the process (see AcquireInstanceGuard).
bool LockForGood(const QString& folder, const QString& path) {
    if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0 && errno != EEXIST) {
        if (IsNotWritable(errno))
            return true;
        Fail(folder, errno);
    }
    // A link or a FIFO in the lock's place is named as any work file that is not what it should be.
    CheckWorkFile(path);
    const QByteArray native = QFile::encodeName(path);
    // No link is followed and nothing waits for a pipe; the content is never written. A user who
    // may not open the file for writing may not change the installation: there is nothing to
    // guard, and such a user never holds the lock.
    const int fd =
        ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && IsNotWritable(errno))
        return true;
    if (fd < 0)
        Fail(path, errno);
    Descriptor lock(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        Fail(path, errno);
    if (!S_ISREG(status.st_mode))
        Fail(path, QStringLiteral("non è un file regolare"));
    KeepToTheInstallation(fd, path, folder, status);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            Fail(path, errno);
        RefuseStrangeHolder(path, folder, status);
        return false;
    }
    // The descriptor stays open for the life of the process; the kernel drops the lock at exit.
    lock.Release();
    return true;
}

} // namespace

bool AcquireInstanceGuard(const QString& folder, const QByteArray& guardName) {
    return LockForGood(folder, LockFilePath(folder, guardName));
}

bool AcquireInstallationGuard(const QString& folder) {
    return LockForGood(folder, folder + QStringLiteral("/installazione.lock"));
}
