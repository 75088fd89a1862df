/*
 * Writes a moment's offset from UTC as ±HH:MM, alone or after an ISO 8601 date and time.
 */
#include "core/timestamps.h"

QString UtcOffset(const QDateTime& moment) {
    const int seconds = moment.offsetFromUtc();
    // The sign comes from the seconds alone, so -19800 s gives 330 minutes and "-05:30".
    const int minutes = qAbs(seconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(seconds < 0 ? '-' : '+')
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString IsoWithOffset(const QDateTime& moment) {
    return moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + UtcOffset(moment);
}
