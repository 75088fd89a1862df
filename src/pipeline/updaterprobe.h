#pragma once

#include <QString>

// Whether a new updater, run as a child from its own folder with "--version", ends by itself within
// 10 s with exit status 0 and prints exactly `version` (what the catalogue announces for it);
// `failure` gets what went wrong. Installations try a new updater so before giving up the old one,
// and the publisher tries a release's updater so before announcing it.
bool AnswersWithVersion(const QString& program, const QString& version, QString* failure);
