#pragma once

#include <QString>
#include <optional>

struct RunState;

// Whether this user may replace every file the selected update replaces, and the settings file
// whose version it writes (or a rollback puts back): a file is replaced by renames in its folder,
// so that folder (or, for a file still to come in a folder still to be made, the nearest one that
// exists) must be writable. The first path that is not, with the system's reason; nothing when
// all are. Checked before anything is downloaded, so that a run without these rights changes
// nothing and leaves no journal.
std::optional<QString> FindUnreplaceableFile(const RunState& run);
