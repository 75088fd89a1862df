#include "catalogue/signedcatalogue.h"

#include "catalogue/signature.h"
#include "core/error.h"
#include "core/filesystem.h"
#include "core/workfolder.h"
#include "environment/inifile.h"
#include "environment/lowlevel.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <optional>

namespace {

const QString AcceptedSection = QStringLiteral("FIRMA");
const QString AcceptedKey = QStringLiteral("Ultimo catalogo accettato");
const QString AnnouncedSection = QStringLiteral("CHIAVI ANNUNCIATE");
const QString RetiredSection = QStringLiteral("CHIAVI RITIRATE");
const QString UnreadableRecord =
    QStringLiteral("non si può leggere %1, dove questa installazione registra l'ultimo catalogo "
                   "accettato e le chiavi annunciate dal produttore (%2): controllare il file");
// How far ahead of the computer's clock a signing time may be: clocks a few hours apart (time
// zones set wrong) pass; a time beyond would become the floor and refuse every genuine catalogue.
constexpr qint64 ClockToleranceSeconds = 86400;

// What Orvo/firma-catalogo.ini holds (see AcceptedSignaturePath).
struct AcceptedRecord {
    // The signing time of the newest catalogue accepted so far, or -1 before the first.
    qint64 SignedAt = -1;
    // The base64 line of each announced key -> the id of the key that announced it.
    QMap<QString, QString> Announced;
    // The id of each retired key -> the id of the key that replaced it.
    QMap<QString, QString> Retired;
};

QString Moment(qint64 secondsSinceEpoch) {
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toString("dd/MM/yyyy HH:mm:ss");
}

bool IsKeyId(const QString& text) {
    static const QRegularExpression keyId(QStringLiteral("^[0-9A-F]{16}$"));
    return keyId.match(text).hasMatch();
}

bool IsPublicKey(const QString& base64Line) {
    try {
        ParsePublicKey(base64Line);
        return true;
    } catch (const OrvantoError&) {
        return false;
    }
}

// The entries of a section of the record, each checked; throws the reason for the first that is
// not what Orvanto writes there.
QMap<QString, QString> RecordSection(const IniText& text, const QString& section,
                                     bool (*validName)(const QString&)) {
    QMap<QString, QString> entries;
    for (const QString& name : text.Keys(section)) {
        const QString value = text.ReadString(section, name, {});
        if (!validName(name) || !IsKeyId(value))
            throw OrvantoError(QStringLiteral("voce non valida nella sezione [%1]: %2=%3")
                                   .arg(section, name, value));
        entries.insert(name, value);
    }
    return entries;
}

// The record; nothing yet before the first check. A record that cannot be read or is not what
// Orvanto writes refuses the catalogue: taking it for the first check would let an older catalogue
// or a retired key through.
AcceptedRecord ReadRecord() {
    const QString path = AcceptedSignaturePath();
    try {
        const std::optional<QByteArray> bytes = ReadWorkFile(path);
        if (!bytes)
            return {};
        const IniText text(*bytes);
        bool ok = false;
        const qint64 signedAt = text.ReadString(AcceptedSection, AcceptedKey, "").toLongLong(&ok);
        if (!ok || signedAt < 0)
            throw OrvantoError(QStringLiteral("la data manca o non è un numero intero"));
        return {signedAt, RecordSection(text, AnnouncedSection, IsPublicKey),
                RecordSection(text, RetiredSection, IsKeyId)};
    } catch (const OrvantoError& error) {
        throw OrvantoError(UnreadableRecord.arg(path, error.Message()));
    }
}

QByteArray RecordText(const AcceptedRecord& record) {
    QString text = "[" + AcceptedSection + "]\r\n" + AcceptedKey + "=" +
                   QString::number(record.SignedAt) + "\r\n";
    for (const auto& [section, entries] : {std::pair{AnnouncedSection, record.Announced},
                                           std::pair{RetiredSection, record.Retired}}) {
        if (!entries.isEmpty())
            text += "[" + section + "]\r\n";
        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
            text += entry.key() + "=" + entry.value() + "\r\n";
    }
    return text.toUtf8();
}

// The keys this installation trusts: those of "Chiave pubblica" and those that accepted
// catalogues announced, but the retired ones; each id once.
QList<PublicKey> TrustedKeys(const QList<PublicKey>& configured, const AcceptedRecord& record) {
    QList<PublicKey> candidates = configured;
    for (const QString& line : record.Announced.keys())
        candidates.append(ParsePublicKey(line));
    QList<PublicKey> trusted;
    QStringList ids;
    for (const PublicKey& key : candidates) {
        const QString id = KeyIdText(key.KeyId);
        if (!ids.contains(id) && !record.Retired.contains(id)) {
            ids.append(id);
            trusted.append(key);
        }
    }
    return trusted;
}

QString KeyIds(const QList<PublicKey>& keys) {
    QStringList ids;
    for (const PublicKey& key : keys)
        ids.append(KeyIdText(key.KeyId));
    return ids.join(", ");
}

// The key of the signature among the trusted ones; throws the reason when it is retired or
// unknown.
PublicKey SigningKey(const QList<PublicKey>& trusted, const AcceptedRecord& record,
                     const QByteArray& keyId) {
    const QString id = KeyIdText(keyId);
    if (record.Retired.contains(id))
        throw OrvantoError(QStringLiteral("firmato con la chiave %1, che questa installazione ha "
                                          "ritirato: ha già accettato un catalogo firmato con la "
                                          "chiave %2, annunciata dal produttore al suo posto")
                               .arg(id, record.Retired.value(id)));
    for (const PublicKey& key : trusted) {
        if (key.KeyId == keyId)
            return key;
    }
    throw OrvantoError(QStringLiteral("firmato con la chiave %1, che questa installazione non "
                                      "conosce (conosce: %2): se il produttore ha cambiato chiave, "
                                      "aggiungere la sua nuova chiave pubblica alla voce [ORVANTO] "
                                      "\"Chiave pubblica\" di %3")
                           .arg(id, KeyIds(trusted), FindSettingsFile()));
}

// A signing time must be there, no more than a day after the computer's clock and no earlier than
// the catalogue accepted last; throws the reason otherwise.
void CheckSigningTime(qint64 signedAt, qint64 accepted, qint64 now) {
    if (signedAt < 0)
        throw OrvantoError(QStringLiteral("il commento firmato non porta la data"));
    if (signedAt - now > ClockToleranceSeconds)
        throw OrvantoError(QStringLiteral("firmato il %1, più di un giorno dopo l'ora di questo "
                                          "computer (%2): controllare la data e l'ora del computer")
                               .arg(Moment(signedAt), Moment(now)));
    if (signedAt < accepted)
        throw OrvantoError(QStringLiteral("firmato il %1, prima del catalogo già accettato del %2")
                               .arg(Moment(signedAt), Moment(accepted)));
}

// What the maker wrote into the signed catalogue must be readable: nobody else can have written
// it, so only the maker can mend it.
[[noreturn]] void RefuseMakersMistake(const QString& reason) {
    throw OrvantoError(reason + "; il catalogo è firmato, quindi questo valore l'ha scritto il "
                                "produttore, che deve correggerlo e firmare di nuovo il catalogo");
}

QList<PublicKey> AnnouncedKeys(const QByteArray& catalogue) {
    const QString lines = IniText(catalogue).ReadString(NextKeySection, NextKeyName, {});
    if (lines.trimmed().isEmpty())
        return {};
    try {
        return ParsePublicKeys(lines);
    } catch (const OrvantoError& error) {
        RefuseMakersMistake(
            QStringLiteral("la voce [%1] \"%2\" del catalogo (%3) non è valida: %4")
                .arg(NextKeySection, NextKeyName, QuoteSingle(lines), error.Message()));
    }
}

qint64 CheckedExpiryTime(const QByteArray& trustedComment) {
    try {
        return ExpiryTime(trustedComment);
    } catch (const OrvantoError& error) {
        RefuseMakersMistake(error.Message());
    }
}

void RefuseExpired(qint64 expiry, qint64 signedAt, qint64 now) {
    if (expiry < 0 || expiry >= now)
        return;
    throw OrvantoError(QStringLiteral("Il catalogo degli aggiornamenti è scaduto il %1 (firmato il "
                                      "%2, ora del computer %3): il produttore deve firmarlo di "
                                      "nuovo. Se la data e l'ora del computer sono sbagliate, "
                                      "correggerle. Nessun aggiornamento è proposto.")
                           .arg(Moment(expiry), Moment(signedAt), Moment(now)));
}

// The record once a catalogue signed with `signer` at `signedAt` is accepted: its time, the keys
// it announces, and the key that announced the signer retired.
AcceptedRecord Accepted(AcceptedRecord record, const PublicKey& signer, qint64 signedAt,
                        const QList<PublicKey>& announced) {
    const QString signerId = KeyIdText(signer.KeyId);
    record.SignedAt = signedAt;
    const QString announcer = record.Announced.value(PublicKeyBase64(signer));
    if (!announcer.isEmpty() && announcer != signerId)
        record.Retired.insert(announcer, signerId);
    for (const PublicKey& key : announced) {
        const QString line = PublicKeyBase64(key);
        if (key.KeyId != signer.KeyId && !record.Announced.contains(line))
            record.Announced.insert(line, signerId);
    }
    return record;
}

QList<PublicKey> ConfiguredKeys(const QString& publicKey) {
    try {
        return ParsePublicKeys(publicKey);
    } catch (const OrvantoError& error) {
        // The installation's own key is wrong, not the maker's signature.
        throw OrvantoError("La chiave pubblica del produttore in " + FindSettingsFile() +
                           ", voce [ORVANTO] \"Chiave pubblica\" (ora " + QuoteSingle(publicKey) +
                           "), non è valida: " + error.Message() +
                           ". Correggerla; nessun aggiornamento è proposto.");
    }
}

QString SignedWith(const QList<PublicKey>& keys) {
    return (keys.size() == 1 ? "Catalogo firmato, chiave " : "Catalogo firmato, chiavi ") +
           KeyIds(keys);
}

} // namespace

QString AcceptedSignaturePath() {
    return JoinPath(GetProgramFolder(), QStringLiteral("Orvo/firma-catalogo.ini"));
}

QString CatalogueRefusedMessage(const QString& reason) {
    return QStringLiteral("Il catalogo degli aggiornamenti non porta una firma valida del "
                          "produttore (%1): nessun aggiornamento è proposto.")
        .arg(reason);
}

void VerifyCatalogue(FileSystem& files, const QString& publicKey, const QByteArray& catalogue,
                     const QByteArray& signatureFile) {
    const QList<PublicKey> configured = ConfiguredKeys(publicKey);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    AcceptedRecord record;
    PublicKey key;
    qint64 signedAt = -1;
    qint64 expiry = -1;
    QList<PublicKey> announced;
    try {
        record = ReadRecord();
        const Signature signature = ParseSignatureFile(signatureFile);
        key = SigningKey(TrustedKeys(configured, record), record, signature.KeyId);
        VerifySignature(key, signature, catalogue);
        signedAt = SigningTime(signature.TrustedComment);
        CheckSigningTime(signedAt, record.SignedAt, now);
        expiry = CheckedExpiryTime(signature.TrustedComment);
        announced = AnnouncedKeys(catalogue);
    } catch (const OrvantoError& error) {
        throw OrvantoError(CatalogueRefusedMessage(error.Message()));
    }
    RefuseExpired(expiry, signedAt, now);
    const QByteArray updated = RecordText(Accepted(record, key, signedAt, announced));
    if (updated == RecordText(record))
        return;
    // The whole record in one step: a time, an announced key and a retirement never part.
    const QString path = AcceptedSignaturePath();
    EnsureWorkFolder(QFileInfo(path).path(), SharedWorkFolderMode);
    files.WriteFile(path, updated);
}

QString CatalogueProtection(const QString& remoteUrl, const QString& publicKey) {
    const bool plainHttp = remoteUrl.startsWith(QStringLiteral("http:"), Qt::CaseInsensitive);
    if (publicKey.trimmed().isEmpty())
        return plainHttp
                   ? QStringLiteral("Catalogo non firmato, su connessione non protetta (http)")
                   : QStringLiteral("Catalogo non firmato");
    QList<PublicKey> configured;
    try {
        configured = ParsePublicKeys(publicKey);
    } catch (const OrvantoError& error) {
        return "Chiave pubblica non valida: " + error.Message();
    }
    try {
        return SignedWith(TrustedKeys(configured, ReadRecord()));
    } catch (const OrvantoError& error) {
        return SignedWith(configured) + "; " + error.Message();
    }
}
