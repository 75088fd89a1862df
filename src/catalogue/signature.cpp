/*
 * Parses public keys and signature files in base64 form, checks Ed25519 signatures through
 * OpenSSL, and reads time fields from the signed comment. A signature names its key by an 8-byte
 * ID. It signs either the message itself or, in prehashed form, the BLAKE2b-512 digest of the
 * message. A second, global signature covers the first signature together with the trusted
 * comment. Call VerifySignature before SigningTime or ExpiryTime, since the trusted comment is
 * authenticated only by the global signature.
 */
#include "catalogue/signature.h"

#include "core/error.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <optional>

namespace {

// Decoded layouts: a key is 2 + 8 + 32 = 42 bytes, a signature line is 2 + 8 + 64 = 74 bytes, and
// the global signature is 64 bytes.
constexpr qsizetype AlgorithmBytes = 2;
constexpr qsizetype KeyIdBytes = 8;
constexpr qsizetype KeyBytes = 32;
constexpr qsizetype SignatureBytes = 64;
// With "Ed" the message is signed directly; with "ED" its BLAKE2b-512 digest is signed. Keys
// always carry "Ed".
const QByteArray LegacyAlgorithm = "Ed";
const QByteArray PrehashedAlgorithm = "ED";
const QByteArray UntrustedPrefix = "untrusted comment: ";
const QByteArray TrustedPrefix = "trusted comment: ";
const QByteArray TimestampPrefix = "timestamp:";
const QByteArray ExpiryPrefix = "scadenza:";

const QString MalformedKey = QStringLiteral("la chiave pubblica non è nel formato di minisign");
const QString MalformedListedKey =
    QStringLiteral("la chiave pubblica '%1' non è nel formato di minisign");
const QString MalformedSignature =
    QStringLiteral("il file della firma non è nel formato di minisign");

// Strict base64 of exactly the expected length.
std::optional<QByteArray> DecodeBase64(const QByteArray& text, qsizetype expected) {
    // Any character outside base64 aborts decoding. Input of the wrong length also fails, for
    // example 41 decoded bytes where 42 are expected.
    const auto result =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.size() != expected)
        return std::nullopt;
    return result.decoded;
}

using KeyHandle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool Ed25519Verify(const QByteArray& key, const QByteArray& signature, const QByteArray& message) {
    const KeyHandle handle(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.constData()),
                                    static_cast<size_t>(key.size())),
        &EVP_PKEY_free);
    const DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Throwing here separates verification being unavailable from a signature that does not match,
    // which returns false.
    if (!handle || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, handle.get()) != 1)
        throw OrvantoError(QStringLiteral("Verifica Ed25519 non disponibile"));
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size())) == 1;
}

QByteArray Blake2b512(const QByteArray& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(message.constData(), static_cast<size_t>(message.size()), digest, &length,
                   EVP_blake2b512(), nullptr) != 1)
        throw OrvantoError(QStringLiteral("Calcolo BLAKE2b-512 non riuscito"));
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

// The value of the trusted comment's first tab-separated field with that prefix.
std::optional<QByteArray> CommentField(const QByteArray& trustedComment, const QByteArray& prefix) {
    // For "timestamp:123\tscadenza:456" with prefix "scadenza:", the result is "456".
    for (const QByteArray& field : trustedComment.split('\t')) {
        if (field.startsWith(prefix))
            return field.mid(prefix.size());
    }
    return std::nullopt;
}

// Unix seconds written as plain decimal digits: no sign, no blanks.
std::optional<qint64> PlainSeconds(const QByteArray& digits) {
    bool ok = false;
    const qint64 time = digits.toLongLong(&ok);
    // The digit check rejects inputs such as "+5" or "-5", which the number conversion alone could
    // accept. Overflowing values fail through ok.
    const bool plainDigits =
        !digits.isEmpty() &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!ok || !plainDigits)
        return std::nullopt;
    return time;
}

} // namespace

PublicKey ParsePublicKey(const QString& base64Line) {
    const auto decoded =
        DecodeBase64(base64Line.trimmed().toLatin1(), AlgorithmBytes + KeyIdBytes + KeyBytes);
    if (!decoded || !decoded->startsWith(LegacyAlgorithm))
        throw OrvantoError(MalformedKey);
    return {decoded->mid(AlgorithmBytes, KeyIdBytes), decoded->mid(AlgorithmBytes + KeyIdBytes)};
}

Signature ParseSignatureFile(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // Carriage returns are removed and trailing blank lines dropped, so CRLF files and files
    // ending in a newline still count as exactly four lines.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() != 4 || !lines[0].startsWith(UntrustedPrefix) ||
        !lines[2].startsWith(TrustedPrefix))
        throw OrvantoError(MalformedSignature);
    const auto signature = DecodeBase64(lines[1], AlgorithmBytes + KeyIdBytes + SignatureBytes);
    const auto global = DecodeBase64(lines[3], SignatureBytes);
    if (!signature || !global)
        throw OrvantoError(MalformedSignature);
    const QByteArray algorithm = signature->left(AlgorithmBytes);
    if (algorithm != LegacyAlgorithm && algorithm != PrehashedAlgorithm)
        throw OrvantoError(MalformedSignature);
    return {algorithm == PrehashedAlgorithm, signature->mid(AlgorithmBytes, KeyIdBytes),
            signature->mid(AlgorithmBytes + KeyIdBytes), lines[2].mid(TrustedPrefix.size()),
            *global};
}

QList<PublicKey> ParsePublicKeys(const QString& base64Lines) {
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList lines = base64Lines.split(separators, Qt::SkipEmptyParts);
    if (lines.isEmpty())
        throw OrvantoError(MalformedKey);
    QList<PublicKey> keys;
    for (const QString& line : lines) {
        try {
            keys.append(ParsePublicKey(line));
        } catch (const OrvantoError&) {
            // With a single key the plain error is kept; in a list, the message names the key that
            // failed.
            if (lines.size() == 1)
                throw;
            throw OrvantoError(MalformedListedKey.arg(line));
        }
    }
    return keys;
}

QString PublicKeyBase64(const PublicKey& key) {
    return QString::fromLatin1((LegacyAlgorithm + key.KeyId + key.Key).toBase64());
}

void VerifySignature(const PublicKey& key, const Signature& signature, const QByteArray& message) {
    // The checks run in order: key ID, then content, then trusted comment. The first one that
    // fails throws.
    if (signature.KeyId != key.KeyId)
        throw OrvantoError(QStringLiteral("firmato con la chiave %1 invece della chiave %2")
                               .arg(KeyIdText(signature.KeyId), KeyIdText(key.KeyId)));
    if (!Ed25519Verify(key.Key, signature.Value,
                       signature.Prehashed ? Blake2b512(message) : message))
        throw OrvantoError(QStringLiteral("il contenuto non corrisponde alla firma"));
    if (!Ed25519Verify(key.Key, signature.GlobalSignature,
                       signature.Value + signature.TrustedComment))
        throw OrvantoError(QStringLiteral("il commento firmato non corrisponde alla firma"));
}

qint64 SigningTime(const QByteArray& trustedComment) {
    const auto value = CommentField(trustedComment, TimestampPrefix);
    // Returns -1 both when the field is absent and when it is not plain digits.
    return value ? PlainSeconds(*value).value_or(-1) : -1;
}

qint64 ExpiryTime(const QByteArray& trustedComment) {
    const auto value = CommentField(trustedComment, ExpiryPrefix);
    // Unlike SigningTime, an expiry that is present but malformed throws instead of being ignored.
    if (!value)
        return -1;
    const auto time = PlainSeconds(*value);
    if (!time)
        throw OrvantoError(QStringLiteral("la scadenza nel commento firmato ('%1') non è un numero "
                                          "di secondi")
                               .arg(QString::fromUtf8(*value)));
    return *time;
}

QString KeyIdText(const QByteArray& keyId) {
    QByteArray reversed = keyId;
    // The bytes are shown in reverse order. Key ID bytes 01 02 03 04 05 06 07 08 give
    // "0807060504030201".
    std::reverse(reversed.begin(), reversed.end());
    return QString::fromLatin1(reversed.toHex().toUpper());
}
