/*
 * Downloads the catalogue, and its signature when the run has a public key, each into a buffer
 * capped at a fixed size. The constructor builds the requests through Prepare and hands them to
 * Transfers. Catalogue and Signature each wait for their own request and turn a failure into an
 * error. Catalogue adds a hint about the setting that may be at fault. Accept is called after the
 * caller has accepted the bytes; it stores them with their validators so that a later Prepare with
 * Ask::IfChanged can send a conditional request.
 */
#include "catalogue/cataloguefetch.h"

#include "catalogue/catalogue.h"
#include "catalogue/runstate.h"
#include "catalogue/services.h"
#include "catalogue/signedcatalogue.h"
#include "core/error.h"
#include "core/userinterface.h"
#include "environment/lowlevel.h"

namespace {

// The line that names a setting of velmora.ini, its value as shown and what is wrong with it.
QString SettingHint(const QString& key, const QString& shown, const QString& problem) {
    return "Controllare in " + FindSettingsFile() + " la voce [ORVANTO] \"" + key + "\" (ora " +
           shown + "): " + problem + ".";
}

// Shows "vuota" in place of the value when no CA file is set, otherwise the quoted file name.
QString CaHint(const TlsSettings& tls, const QString& problem) {
    return SettingHint(QStringLiteral("Certificato CA"),
                       tls.CaCertificateFile.isEmpty() ? QStringLiteral("vuota")
                                                       : QuoteSingle(tls.CaCertificateFile),
                       problem);
}

// What in velmora.ini may be why the catalogue cannot be fetched: an address that is empty, not
// http(s) or without its closing "/" (the catalogue's name is appended to it), one where no
// server answers or whose server has no catalogue, a certificate authority that does not vouch
// for the server's certificate or a CA file that cannot be used. Empty when no setting is likely
// to be why.
QString CatalogueHint(const QString& remoteUrl, const HttpRequest& request,
                      const TlsSettings& tls) {
    const QString address = QStringLiteral("Remote url");
    const QString shown = QuoteSingle(remoteUrl);
    if (remoteUrl.trimmed().isEmpty())
        return SettingHint(address, shown, QStringLiteral("è vuota"));
    if (!remoteUrl.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !remoteUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return SettingHint(address, shown, QStringLiteral("non inizia con http:// o https://"));
    if (!remoteUrl.endsWith('/'))
        return SettingHint(address, shown, QStringLiteral("non termina con \"/\""));
    switch (request.Cause) {
    case HttpRequest::Failure::Status:
        // Only a 404 points at the address. Any other status gives no hint, and the caller
        // rethrows the bare error.
        return request.Status == 404
                   ? SettingHint(address, shown,
                                 "a quell'indirizzo il server non ha il catalogo " +
                                     CatalogueFileName)
                   : QString();
    case HttpRequest::Failure::Unreachable:
        return SettingHint(address, shown,
                           QStringLiteral("a quell'indirizzo non risponde nessun server (nome, "
                                          "porta, rete o firewall)"));
    case HttpRequest::Failure::Certificate:
        return CaHint(tls, QStringLiteral("il certificato del server non è garantito da "
                                          "un'autorità nota; se il server usa un'autorità "
                                          "propria, indicare qui il file del suo certificato"));
    case HttpRequest::Failure::CaFile:
        return CaHint(tls, QStringLiteral("il file non si può leggere o non contiene "
                                          "certificati"));
    default:
        return {};
    }
}

} // namespace

// The buffer is opened for writing here, so a transfer can write into it at once.
BoundedBuffer::BoundedBuffer(qint64 limit) : Limit(limit) {
    open(QIODevice::WriteOnly);
}

qint64 BoundedBuffer::writeData(const char* data, qint64 size) {
    // A write that would go past Limit is rejected whole, and nothing is stored. With Limit 100
    // and 90 bytes held, a 20-byte write fails because 110 > 100, while a 10-byte write fits
    // exactly.
    if (buffer().size() + size > Limit) {
        setErrorString(QStringLiteral("il file supera il limite di %1 byte").arg(Limit));
        return -1;
    }
    return QBuffer::writeData(data, size);
}

// Prepare runs while Transfers is being initialised, so S, both bodies and both requests must
// already be constructed by then, which depends on the order in which the members are declared.
CatalogueFetch::CatalogueFetch(const Services& services, Ask ask)
    : S(services), CatalogueBody(MaxCatalogueBytes), SignatureBody(MaxSignatureBytes),
      Transfers(services.Http, services.Ui, Prepare(ask)) {}

std::vector<HttpRequest*> CatalogueFetch::Prepare(Ask ask) {
    const RunState& run = S.Run;
    CatalogueRequest.Address = run.RemoteUrl + CatalogueFileName;
    CatalogueRequest.Sink = &CatalogueBody;
    CatalogueRequest.AtOnce = true;
    // Validators are sent only when the last accepted catalogue came from this same address. After
    // RemoteUrl changes, the full catalogue is fetched again.
    if (ask == Ask::IfChanged && run.LastCatalogue.Address == CatalogueRequest.Address) {
        CatalogueRequest.IfNoneMatch = run.LastCatalogue.ETag;
        CatalogueRequest.IfModifiedSince = run.LastCatalogue.LastModified;
    }
    // Without a public key no signature is requested, and SignatureRequest is left unset.
    if (!run.CatalogueSigned())
        return {&CatalogueRequest};
    SignatureRequest.Address = run.RemoteUrl + SignatureFileName;
    SignatureRequest.Sink = &SignatureBody;
    SignatureRequest.AtOnce = true;
    return {&CatalogueRequest, &SignatureRequest};
}

void CatalogueFetch::Received(const HttpRequest& request) {
    // The download bar ends full, as after any transfer with a body.
    const int length = static_cast<int>(request.Length < 0 ? 0 : request.Length);
    S.Ui.SetDownloadProgress(length, length);
}

QByteArray CatalogueFetch::Catalogue() {
    try {
        Transfers.Wait(CatalogueRequest);
        if (!CatalogueRequest.Ok())
            throw OrvantoError(CatalogueRequest.Error);
    } catch (const OrvantoError& error) {
        // This path also runs for errors thrown by Wait. When there is no hint, the original error
        // is rethrown unchanged.
        const QString hint = CatalogueHint(S.Run.RemoteUrl, CatalogueRequest, S.Http.Tls());
        if (hint.isEmpty())
            throw;
        throw OrvantoError(error.Message() + "\n" + hint);
    }
    // A not-modified answer has no body, so the bytes come from the last accepted catalogue and
    // the download bar is not touched.
    if (CatalogueRequest.NotModified())
        return S.Run.LastCatalogue.Bytes;
    Received(CatalogueRequest);
    return CatalogueBody.data();
}

QByteArray CatalogueFetch::Signature() {
    try {
        Transfers.Wait(SignatureRequest);
        if (!SignatureRequest.Ok())
            throw OrvantoError(SignatureRequest.Error);
    } catch (const OrvantoError& error) {
        throw OrvantoError(CatalogueRefusedMessage("firma non disponibile: " + error.Message()));
    }
    Received(SignatureRequest);
    return SignatureBody.data();
}

void CatalogueFetch::Accept() {
    // On a not-modified answer the stored record, which already holds these bytes, is kept.
    if (!CatalogueRequest.NotModified())
        S.Run.LastCatalogue = {CatalogueRequest.Address, CatalogueBody.data(),
                               CatalogueRequest.ETag, CatalogueRequest.LastModified};
}
