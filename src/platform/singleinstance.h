#pragma once

#include "core/error.h"

#include <QByteArray>
#include <QString>

// The lock is held by a process that is no updater of this installation; the message names it.
class LockHeldElsewhere : public OrvantoError {
public:
    using OrvantoError::OrvantoError;
};

// Takes the process-wide guard of that name, an exclusive lock on a file in `folder` (the folder
// and the file are made when missing), and keeps it until the process ends. False when another
// process of this installation holds it. The lock file is open only to those who may change the
// installation (its work folder's owner, and its group when that group may write the folder); a
// user who may not open it for writing has nothing to guard and the result is true. Throws
// OrvantoError when the folder or the file cannot be made or opened, WorkFileRefused when the file
// is not a regular file (a link is never followed), LockHeldElsewhere when a process that is not
// one of the installation's programs holds the lock.
bool AcquireInstanceGuard(const QString& folder, const QByteArray& guardName);

// Takes the guard of the installation itself the same way, on one fixed file in `folder`, so that
// copies of the program under other names never work on it at the same time.
bool AcquireInstallationGuard(const QString& folder);
