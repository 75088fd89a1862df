#include "environment/instanceguard.h"

#include "core/error.h"
#include "core/workfolder.h"
#include "environment/lowlevel.h"
#include "platform/executable.h"
#include "platform/singleinstance.h"

#include <QFileInfo>

QByteArray GuardName(const QString& programFolder, const QString& baseName) {
    QString name = programFolder + baseName;
    name.remove('\\');
    name.remove(':');
    return name.toLocal8Bit();
}

QString ExecutableBaseName() {
    return QFileInfo(RunningExecutablePath()).completeBaseName();
}

namespace {

struct GuardResult {
    Guard State = Guard::Taken;
    // What to tell the person when the run may not go on.
    QString Message;
};

// The lock lives in the installation's work folder, so it guards the installation for every user
// of it.
GuardResult TakeGuard() {
    const QString refusal = SecondInstanceMessage + ExecutableBaseName();
    try {
        const QString folder = JoinPath(GetProgramFolder(), WorkFolderName);
        try {
            EnsureWorkFolder(folder, SharedWorkFolderMode);
        } catch (const WorkFolderDenied&) {
            // This user cannot change the installation, so there is nothing to guard.
            return {};
        }
        if (!AcquireInstanceGuard(folder, GuardName(GetProgramFolder(), ExecutableBaseName())))
            return {Guard::Busy, refusal};
        if (!AcquireInstallationGuard(folder))
            return {Guard::Busy, InstallationBusyMessage + GetProgramFolder()};
        return {};
    } catch (const WorkFileRefused& error) {
        return {Guard::Refused, error.Message()};
    } catch (const LockHeldElsewhere& error) {
        return {Guard::Refused, error.Message()};
    } catch (const OrvantoError& error) {
        return {Guard::Busy, refusal + "\n" + error.Message()};
    }
}

} // namespace

Guard CheckSingleInstance(const std::function<void(const QString&)>& tell) {
    static const GuardResult result = TakeGuard();
    if (result.State != Guard::Taken)
        tell(result.Message);
    return result.State;
}
