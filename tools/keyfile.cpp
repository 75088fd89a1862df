/*
 * Helpers for the publishing tool's key files: taking the public key line from a minisign .pub
 * file and warning when a secret key's permissions reach other users.
 */
#include "keyfile.h"

#include <QFile>
#include <QList>
#include <sys/stat.h>

QString PublicKeyLine(const QString& given) {
    QFile file(given);
    if (!file.open(QIODevice::ReadOnly))
        return given;
    // The key is the file's second line; a one-line file gives an empty string.
    const QList<QByteArray> lines = file.readAll().split('\n');
    return QString::fromLatin1(lines.value(1).trimmed());
}

QString SecretKeyExposure(const QString& secretKeyFile) {
    struct stat status {};
    // A failed stat gives no warning. The mode is shown as four octal digits, such as 0644.
    if (::stat(QFile::encodeName(secretKeyFile).constData(), &status) != 0 ||
        (status.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return {};
    return QStringLiteral("attenzione: la chiave segreta %1 è accessibile anche ad altri utenti "
                          "(permessi %2): chi la legge può firmare cataloghi che ogni "
                          "installazione accetta; renderla privata con: chmod 600 %1")
        .arg(secretKeyFile)
        .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
}
