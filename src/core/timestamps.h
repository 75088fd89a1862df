#pragma once

#include <QDateTime>
#include <QString>

// A moment's offset from UTC as ISO 8601 writes it: "+01:00", "-05:30", "+00:00".
QString UtcOffset(const QDateTime& moment);

// A moment in ISO 8601 with its offset from UTC: "2026-12-11T10:15:00+01:00".
QString IsoWithOffset(const QDateTime& moment);
