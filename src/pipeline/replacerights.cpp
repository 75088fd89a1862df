/*
 * Before a run changes anything, looks for the first target file whose folder this user cannot
 * write into, and reports that path with the system's reason.
 */
#include "pipeline/replacerights.h"

#include "catalogue/componentfiles.h"
#include "catalogue/requiredfiles.h"
#include "catalogue/runstate.h"
#include "core/error.h"
#include "environment/lowlevel.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The reason this user may not add, rename or remove names in the folder that holds the file (or
// would, once made); nothing when it may.
std::optional<QString> FolderDenial(const QString& file) {
    QString folder = QFileInfo(file).absolutePath();
    // Climbs to the nearest ancestor that exists. At the root, absolutePath gives back the same
    // path, which ends the loop. Example: for /a/b/c/f with only /a present, /a is checked.
    while (!QFileInfo::exists(folder) && QFileInfo(folder).absolutePath() != folder)
        folder = QFileInfo(folder).absolutePath();
    // AT_EACCESS tests with the effective ids; both write and search rights are needed to rename
    // names in a folder.
    if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0)
        return std::nullopt;
    return "cartella " + AddTrailingSeparator(folder) + ": " +
           QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

std::optional<QString> FindUnreplaceableFile(const RunState& run) {
    QStringList targets;
    for (const SelectedFile& selected : SelectedFiles(run)) {
        if (selected.File.ComponentName != Component::Schema)
            targets.append(InstalledPath(selected.File));
    }
    const QString settings = FindSettingsFile();
    // The link is followed, so the folder checked is the one that holds the real file.
    if (!settings.isEmpty())
        targets.append(FollowLinks(settings));
    for (const QString& target : targets) {
        if (const std::optional<QString> denial = FolderDenial(target))
            return "Sostituzione del file " + target + ": " + *denial;
    }
    return std::nullopt;
}
