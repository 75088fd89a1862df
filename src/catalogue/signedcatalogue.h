#pragma once

#include <QByteArray>
#include <QString>

class FileSystem;

// The catalogue's signature, beside it on the server.
inline const QString SignatureFileName = QStringLiteral("update.ini.minisig");
// Upper bounds of what the check reads from the server: far above any real catalogue (a few
// kilobytes; a thousand schema steps with their checksums stay under 200 KB) and any minisign
// signature (a few hundred bytes).
constexpr qint64 MaxCatalogueBytes = 4 * 1024 * 1024;
constexpr qint64 MaxSignatureBytes = 64 * 1024;

// "Orvo/firma-catalogo.ini" in the program folder: what this installation has accepted, so that
// an older catalogue served again is refused and a key the maker announced stays trusted.
//   [FIRMA]
//   Ultimo catalogo accettato=N      the signing time (Unix seconds) of the newest catalogue
//                                    accepted, whatever key signed it
//   [CHIAVI ANNUNCIATE]
//   RW...=ID                         a key announced by an accepted catalogue (its base64 line)
//                                    and the id of the key that signed that catalogue
//   [CHIAVI RITIRATE]
//   ID=NEWID                         a key no longer trusted, and the key it announced, since
//                                    this installation accepted a catalogue signed with NEWID
QString AcceptedSignaturePath();

// The catalogue's own announcement of the maker's next key or keys: base64 lines of minisign
// public keys, separated by commas or blanks.
inline const QString NextKeySection = QStringLiteral("FIRMA");
inline const QString NextKeyName = QStringLiteral("Chiave successiva");

// Accepts the catalogue when the signature file was made over it with a key this installation
// trusts (one of "Chiave pubblica", base64 lines separated by commas or blanks, or one that an
// accepted catalogue announced, unless retired), it was signed no earlier than the last catalogue
// accepted and no more than a day after the computer's clock, and the expiry in its signed
// comment, if any, has not passed. Then records, durably, its signing time and the keys it
// announces, and retires the key that announced its own key. Otherwise throws OrvantoError with
// the message for the person, which names the reason.
void VerifyCatalogue(FileSystem& files, const QString& publicKey, const QByteArray& catalogue,
                     const QByteArray& signatureFile);

// The message of a refused catalogue, with its reason.
QString CatalogueRefusedMessage(const QString& reason);

// How the catalogue reaches this installation, for the info card and the log: signed with which
// keys (those it trusts now), or not signed, and over a connection that nobody can tamper with or
// not.
QString CatalogueProtection(const QString& remoteUrl, const QString& publicKey);
