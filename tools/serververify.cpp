/*
 * Checks a served update release, from a folder or an http(s) address, against its own catalogue,
 * and prints each problem on standard output. VerifyServer builds a Verifier whose Run reads the
 * catalogue and checks its signature when a public key is given. It then streams each listed
 * package through a Server into a DigestSink to compare SHA-256 and size, checks that each
 * published component has its packages listed, and rebuilds deltas from previous release folders.
 * Every problem goes through Problem, which prints and counts it; the count is the result, or -1
 * when the catalogue cannot be read.
 */
#include "serververify.h"

#include "catalogue/catalogue.h"
#include "catalogue/deltaoffer.h"
#include "catalogue/requiredfiles.h"
#include "catalogue/signature.h"
#include "catalogue/signedcatalogue.h"
#include "core/error.h"
#include "core/userinterface.h"
#include "environment/inifile.h"
#include "environment/lowlevel.h"
#include "keyfile.h"
#include "knownsignatures.h"
#include "net/httpclient.h"
#include "pipeline/delta.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <openssl/evp.h>

namespace {

// The verifier shows nothing while transfers run.
class SilentInterface : public UserInterface {
public:
    // Every member does nothing or gives the neutral answer: AskYesNo returns false, so any
    // question the HTTP client asks through it is declined.
    void ShowMessage(const QString&, MessageKind) override {}
    bool AskYesNo(const QString&) override { return false; }
    void ShowError(const QString&) override {}
    void ShowReason(const QString&) override {}
    void AppendLog(const QString&) override {}
    void ClearLog() override {}
    void SetDownloadCaption(const QString&) override {}
    void SetDownloadVisible(bool) override {}
    void SetDownloadProgress(int, int) override {}
    void SetUpdateVisible(bool) override {}
    void SetUpdateProgress(int, int) override {}
    void SetBusy(bool) override {}
    void ProcessEvents() override {}
    void SetActionsEnabled(bool) override {}
    void ChecklistChanged() override {}
    void EnvironmentChanged() override {}
    void ShowMainCard() override {}
    void OpenAddress(const QString&) override {}
};

// A sink that keeps no bytes, only their SHA-256 and count.
class DigestSink : public QIODevice {
public:
    // The context is freed by EVP_MD_CTX_free through the unique_ptr; a failed allocation or
    // initialisation throws before open, so a constructed sink is always open for writing.
    DigestSink() : Context(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!Context || EVP_DigestInit_ex(Context.get(), EVP_sha256(), nullptr) != 1)
            throw OrvantoError(QStringLiteral("Calcolo SHA-256 non riuscito"));
        open(QIODevice::WriteOnly);
    }
    // Finalises the digest, so it belongs after the last write; SHA-256 gives 32 bytes, that is 64
    // lowercase hex characters.
    QString Hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(Context.get(), digest, &length);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
    }
    // The bytes written so far.
    qint64 Size() const { return Written; }

protected:
    // Reading is refused: only writes feed the digest.
    qint64 readData(char*, qint64) override { return -1; }
    // A failed update returns -1, which makes QIODevice::write fail, so Fetch throws with the
    // sink's error; otherwise the whole chunk is counted toward Size.
    qint64 writeData(const char* data, qint64 size) override {
        if (EVP_DigestUpdate(Context.get(), data, static_cast<size_t>(size)) != 1)
            return -1;
        Written += size;
        return size;
    }

private:
    qint64 Written = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Context;
};

// The served files, from a folder or from an address with the updater's HTTP client.
class Server {
public:
    // The client gets the silent interface and TlsSettings(), so an address is fetched with the
    // same HttpClient the updater uses.
    explicit Server(const QString& source) : Source(source), Http(Ui, TlsSettings()) {}

    // Copies the served file into the sink; throws OrvantoError with the reason.
    void Fetch(const QString& name, QIODevice& sink) {
        if (IsAddress()) {
            Http.Get(AddTrailingSeparator(Source) + name, sink);
            return;
        }
        QFile file(QDir(Source).absoluteFilePath(name));
        if (!file.open(QIODevice::ReadOnly))
            throw OrvantoError::Failure(QStringLiteral("Lettura del file"), file.fileName(),
                                        file.errorString());
        // Copies in chunks of 1 << 20 = 1,048,576 bytes, so a large package never sits whole in
        // memory; a short write to the sink throws with the sink's error.
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (qint64 got; (got = file.read(buffer.data(), buffer.size())) > 0;) {
            if (sink.write(buffer.constData(), got) != got)
                throw OrvantoError::Failure(QStringLiteral("Lettura del file"), file.fileName(),
                                            sink.errorString());
        }
    }

    // Unlike Fetch into a digest, this keeps the whole file in memory; Run uses it for the
    // catalogue, CheckSignature for the signature file.
    QByteArray Read(const QString& name) {
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        Fetch(name, body);
        return body.data();
    }

private:
    bool IsAddress() const {
        return Source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
               Source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    }

    QString Source;
    SilentInterface Ui;
    HttpClient Http;
};

class Verifier {
public:
    // The request is held by reference, so it must outlive the Verifier; VerifyServer keeps it for
    // the whole Run.
    explicit Verifier(const VerifyRequest& request) : Request(request), Served(request.Source) {}

    int Run() {
        QByteArray text;
        try {
            text = Served.Read(CatalogueFileName);
        } catch (const OrvantoError& error) {
            Problem("catalogo non leggibile: " + error.Message());
            return -1;
        }
        const IniText catalogue(text);
        // A catalogue that is not the maker's names nothing to fetch or write.
        if (!CheckSignature(text)) {
            std::printf("Catalogo non usato: la firma non è valida, %d problemi\n", Problems);
            return Problems;
        }
        for (const QString& package : catalogue.Keys(ChecksumSection))
            CheckPackage(catalogue, package);
        // A package listed only in the size section is reported but never fetched.
        for (const QString& package : catalogue.Keys(PackageSizeSection)) {
            if (!catalogue.Keys(ChecksumSection).contains(package))
                Problem(package + ": elencato nella sezione " + PackageSizeSection +
                        " ma non nella sezione " + ChecksumSection);
        }
        CheckComponents(catalogue);
        for (const QString& key : catalogue.Keys(DeltaSection))
            CheckDelta(catalogue, key);
        std::printf("%d pacchetti e delta letti, %d problemi\n", Read, Problems);
        return Problems;
    }

private:
    void Problem(const QString& line) {
        std::printf("PROBLEMA: %s\n", line.toLocal8Bit().constData());
        ++Problems;
    }

    // False when the catalogue's signature fails with the key given.
    bool CheckSignature(const QByteArray& catalogue) {
        // With no public key given the signature file is not even read, and the catalogue counts
        // as good.
        if (Request.PublicKey.isEmpty())
            return true;
        try {
            // Only a throw makes the catalogue unusable; a date problem below is counted but
            // returns true, so packages are still checked.
            const Signature signature = ParseSignatureFile(Served.Read(SignatureFileName));
            VerifySignature(ParsePublicKey(PublicKeyLine(Request.PublicKey)), signature, catalogue);
            const qint64 signedAt = SigningTime(signature.TrustedComment);
            const qint64 newest = NewestKnownSigning(signature.KeyId);
            // A negative time means no date; otherwise, with a newest known signing at 200 for
            // this key id, a signature at 150 is reported, while one at 200 or later is recorded
            // as the new newest.
            if (signedAt < 0)
                Problem(
                    QStringLiteral("la firma non porta la data: le installazioni la rifiutano"));
            else if (signedAt < newest)
                Problem("la firma è del " + IsoTime(signedAt) +
                        ", più vecchia dell'ultima nota con la stessa chiave (" + IsoTime(newest) +
                        "): le installazioni che hanno già accettato quella rifiutano il catalogo");
            else if (!RecordSigning(signature.KeyId, signedAt))
                Problem(QStringLiteral("impossibile registrare la data della firma"));
            else
                std::printf("Firma valida, chiave %s, del %s\n",
                            KeyIdText(signature.KeyId).toLocal8Bit().constData(),
                            IsoTime(signedAt).toLocal8Bit().constData());
        } catch (const OrvantoError& error) {
            Problem("firma del catalogo: " + error.Message());
            return false;
        }
        return true;
    }

    // Local time as ISO 8601 text, for the messages only.
    static QString IsoTime(qint64 secondsSinceEpoch) {
        return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toString(Qt::ISODate);
    }

    // The package is served with the SHA-256 and the size the catalogue lists.
    void CheckPackage(const IniText& catalogue, const QString& package) {
        // A name with a path part is reported and neither fetched nor counted in Read.
        if (!IsPlainFileName(package))
            return Problem("'" + package + "' non è un semplice nome di file");
        ++Read;
        const QString expected = catalogue.ReadString(ChecksumSection, package, QString());
        const QString listedSize = catalogue.ReadString(PackageSizeSection, package, QString());
        try {
            DigestSink digest;
            Served.Fetch(package, digest);
            const QString served = digest.Hex();
            // Compared ignoring case, so an uppercase checksum in the catalogue matches the hex
            // from Hex.
            if (served.compare(expected, Qt::CaseInsensitive) != 0)
                Problem(package + ": SHA-256 atteso " + expected + ", servito " + served);
            // An empty size entry skips the size check; the size is compared as text, so a listed
            // "0100" against 100 served bytes is reported.
            if (!listedSize.isEmpty() && listedSize != QString::number(digest.Size()))
                Problem(package + ": dimensione elencata " + listedSize + " byte, servita " +
                        QString::number(digest.Size()));
        } catch (const OrvantoError& error) {
            Problem(package + ": non disponibile (" + error.Message() + ")");
        }
    }

    // Every file of each published component, and every script up to the schema step, has its
    // package in the catalogue.
    void CheckComponents(const IniText& catalogue) {
        RequiredFileList files;
        BuildRequiredFiles(files);
        // Each name ends with '\n', so one contains call tests a whole name rather than its start.
        const QString listed = catalogue.Keys(ChecksumSection).join('\n') + '\n';
        const auto expect = [&](const QString& component, const QString& package) {
            if (!listed.contains(package + '\n'))
                Problem(component + ": il pacchetto " + package + " manca dal catalogo");
        };
        for (const QString& component : catalogue.Keys(CatalogueSection)) {
            // The schema value is a step number, and only that step's script is expected: step 7
            // expects ScriptFileName(7) + ".7z"; a value that is not a number gives step 0.
            if (component == Component::Schema) {
                const long long step =
                    catalogue.ReadString(CatalogueSection, component, QString()).toLongLong();
                expect(component, ScriptFileName(step) + ".7z");
                continue;
            }
            for (const RequiredFile& file : files) {
                // Files marked OnlyWhenInstalled are not required in the catalogue.
                if (file.ComponentName == component && !file.OnlyWhenInstalled)
                    expect(component, file.FileName + ".7z");
            }
        }
    }

    // A delta of a plain name, listed and served, with the size and SHA-256 of the file it
    // rebuilds; rebuilt from an older release that holds its source file.
    void CheckDelta(const IniText& catalogue, const QString& key) {
        // The key is "FILE@SOURCE": "app.exe@AB12" gives file "app.exe" and source "ab12", the
        // SHA-256 a previous copy must have, lowered before the comparison with FileSha256's
        // result.
        const QString delta = catalogue.ReadString(DeltaSection, key, QString());
        const QString file = key.section('@', 0, 0);
        const QString source = key.section('@', 1).toLower();
        const QString checksum = catalogue.ReadString(FileChecksumSection, file, QString());
        bool sized = false;
        const qint64 size =
            catalogue.ReadString(FileSizeSection, file, QString()).toLongLong(&sized);
        if (!IsPlainFileName(delta) || !IsPlainFileName(file))
            return Problem("delta di " + file + ": '" + delta + "' o '" + file +
                           "' non è un semplice nome di file");
        // Reported, but the rebuild is still tried.
        if (!catalogue.Keys(ChecksumSection).contains(delta))
            Problem("delta " + delta + ": manca dalla sezione " + ChecksumSection);
        if (checksum.isEmpty() || !sized)
            return Problem("delta " + delta + ": mancano SHA-256 o dimensione di " + file +
                           " nelle sezioni " + FileChecksumSection + " e " + FileSizeSection);
        // The first previous release whose copy of the file has the source SHA-256 is used; when
        // none has it, the delta is not rebuilt and nothing is reported.
        for (const QString& folder : Request.PreviousReleases) {
            const QString reference = QDir(folder).absoluteFilePath(file);
            if (FileSha256(reference) == source)
                return Rebuild(delta, reference, file, checksum, size);
        }
    }

    void Rebuild(const QString& delta, const QString& reference, const QString& file,
                 const QString& checksum, qint64 size) {
        try {
            // Both the delta and the rebuilt file go into the temporary folder, so nothing is
            // written next to the previous releases.
            QFile fetched(Work.filePath(delta));
            if (!fetched.open(QIODevice::WriteOnly))
                throw OrvantoError::Failure(QStringLiteral("Scrittura del file"),
                                            fetched.fileName(), fetched.errorString());
            Served.Fetch(delta, fetched);
            // Closed so that the whole delta is on disk before RebuildFromDelta opens it by name.
            fetched.close();
            RebuildFromDelta(reference, fetched.fileName(), Work.filePath(file), size);
            if (FileSha256(Work.filePath(file)).compare(checksum, Qt::CaseInsensitive) != 0)
                Problem("delta " + delta + ": ricostruisce " + file + " con un altro SHA-256");
        } catch (const OrvantoError& error) {
            Problem("delta " + delta + ": " + error.Message());
        }
    }

    const VerifyRequest& Request;
    Server Served;
    // Removed with its contents when the Verifier is destroyed, after all rebuilds.
    QTemporaryDir Work;
    int Problems = 0;
    // Counts only packages with a plain name whose fetch was tried; CheckDelta adds nothing to it.
    int Read = 0;
};

} // namespace

// The temporary Verifier lives until Run returns, so its work folder is gone before the caller
// sees the count.
int VerifyServer(const VerifyRequest& request) {
    return Verifier(request).Run();
}
