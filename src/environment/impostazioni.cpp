/*
 * Reads Velmora's settings through an IniFile opened at construction. Each getter reads one key of
 * the [PRINCIPALE] or [ORVANTO] section and falls back to a default when the key is absent; some
 * getters then check the text or clip it to a range. The constructor throws when the file is
 * missing, so no Impostazioni is left built on a file that did not exist.
 */
#include "environment/impostazioni.h"

#include "core/error.h"
#include "environment/databaseconnection.h"
#include "environment/lowlevel.h"

// Delegates to the path constructor, so a settings file that FindSettingsFile cannot find raises
// that constructor's error.
Impostazioni::Impostazioni() : Impostazioni(FindSettingsFile()) {}

// An empty path means FindSettingsFile found nothing, so the error's second line lists the folders
// searched instead of a path.
Impostazioni::Impostazioni(const QString& path) : Reader(std::make_unique<IniFile>(path)) {
    // The fixed message, then where the file was looked for.
    if (!FileExists(path))
        throw OrvantoError(QStringLiteral("Costruttore classe Impostazioni: file inesistente\n") +
                           SettingsFileName + " cercato in: " +
                           (path.isEmpty() ? SettingsFolders().join(QStringLiteral(", ")) : path));
}

QString Impostazioni::GetDatabase() const {
    return Reader->ReadString("PRINCIPALE", "Database", DefaultDatabaseAlias);
}

QString Impostazioni::GetDatabaseServer() const {
    return Reader->ReadString("PRINCIPALE", "Database server", QString());
}

QString Impostazioni::GetRemoteUrl() const {
    return Reader->ReadString("ORVANTO", "Remote url", DefaultRemoteUrl);
}

QString Impostazioni::GetFileName() const {
    return Reader->FileName();
}

QString Impostazioni::GetCaCertificate() const {
    return Reader->ReadString("ORVANTO", "Certificato CA", QString());
}

bool Impostazioni::GetVerifyCertificate() const {
    // Only "0", "no" or "false", in any letter case, turn the check off: "FALSE" turns it off,
    // while "2" or a missing key keep it on.
    const QString value = Reader->ReadString("ORVANTO", "Verifica certificato", "1").toLower();
    return !(value == "0" || value == "no" || value == "false");
}

QString Impostazioni::GetPublicKey() const {
    return Reader->ReadString("ORVANTO", "Chiave pubblica", QString());
}

int Impostazioni::GetServerWaitSeconds() const {
    bool number = false;
    const int seconds = Reader->ReadString("ORVANTO", "Attesa server", QString()).toInt(&number);
    // A missing, non-numeric, zero or negative value gives DefaultServerWaitSeconds: "45" gives
    // 45, while "-5" or "abc" give 30.
    return number && seconds > 0 ? seconds : DefaultServerWaitSeconds;
}

int Impostazioni::GetLockWaitSeconds(QString* note) const {
    bool number = false;
    const QString text = Reader->ReadString("ORVANTO", "Attesa blocchi", QString());
    // The value is parsed as 64-bit, so "5000000000" counts as a number and is clipped to
    // MaxLockWaitSeconds rather than falling back to the default.
    const qlonglong seconds = text.toLongLong(&number);
    if (!number || seconds <= 0)
        return DefaultLockWaitSeconds;
    if (seconds <= MaxLockWaitSeconds)
        return static_cast<int>(seconds);
    // Only the clipped case writes `note`; in every other case it is left untouched.
    if (note)
        *note = QStringLiteral("[ORVANTO] \"Attesa blocchi\" = %1: oltre il massimo che il server "
                               "accetta; si attendono %2 secondi")
                    .arg(text.trimmed())
                    .arg(MaxLockWaitSeconds);
    return MaxLockWaitSeconds;
}

QString Impostazioni::GetServerBackupFolder() const {
    return Reader->ReadString("ORVANTO", "Cartella copie database", QString()).trimmed();
}
