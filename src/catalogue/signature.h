#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Signatures in minisign's format: Ed25519 over the file itself ("Ed") or over its BLAKE2b-512
// digest ("ED"), plus a global signature over the signature and the trusted comment.

// A public key: the base64 line of a minisign public key file.
struct PublicKey {
    QByteArray KeyId;
    QByteArray Key;
};

struct Signature {
    bool Prehashed = false;
    QByteArray KeyId;
    QByteArray Value;
    QByteArray TrustedComment;
    QByteArray GlobalSignature;
};

// Both throw OrvantoError with the reason, in Italian, when the text is not in that format.
// A signature file may have CR LF line ends and blank lines after it, as servers may add them.
PublicKey ParsePublicKey(const QString& base64Line);
Signature ParseSignatureFile(const QByteArray& text);
// Several base64 lines separated by commas or blanks; throws as ParsePublicKey, naming the line
// when there are several, or when there is none.
QList<PublicKey> ParsePublicKeys(const QString& base64Lines);
// The base64 line of the key, as ParsePublicKey reads it.
QString PublicKeyBase64(const PublicKey& key);

// Throws OrvantoError with the reason when the signature was not made with that key over that
// message and that trusted comment.
void VerifySignature(const PublicKey& key, const Signature& signature, const QByteArray& message);

// The signing time that minisign writes into the trusted comment ("timestamp:N"), or -1.
qint64 SigningTime(const QByteArray& trustedComment);
// The expiry that the signer may write into the trusted comment ("scadenza:N", Unix seconds), or
// -1 when there is none. Throws OrvantoError with the reason when N is not plain digits.
qint64 ExpiryTime(const QByteArray& trustedComment);

// The key id as minisign shows it: 16 upper-case hexadecimal digits.
QString KeyIdText(const QByteArray& keyId);
