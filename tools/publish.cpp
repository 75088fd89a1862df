// orvanto-publish [--sign SECRET_KEY_FILE [--next-key NEXT.pub] [--valid-days N]]
//                 [--previous OLD_RELEASE_FOLDER ...] [--force] [--dry-run] RELEASE_FOLDER
//                 SERVER_FOLDER COMPONENT=VERSION ...
// orvanto-publish --renew --sign SECRET_KEY_FILE [--valid-days N] SERVER_FOLDER
// orvanto-publish --verify URL_OR_FOLDER [--key PUBLIC_KEY] [--previous OLD_RELEASE_FOLDER ...]
//
// Checks the request first (versions, scripts, files, folders, key) and touches nothing when
// anything is wrong; so too, unless --force, for a release every installation would refuse (see
// CheckAgainstLive and CheckSigningKey). One publication at a time holds the folder of the server
// folder. --dry-run builds and checks everything aside and switches nothing. --next-key announces
// in the catalogue the key of the next catalogues; --valid-days puts an expiry into the
// signature's trusted comment; --renew signs the live catalogue again, nothing else changed. Then
// builds the new release beside the server folder: every file of the release folder packed into
// N.7z (one 7-Zip archive per file, holding the file under its name alone, as the updater downloads
// and unpacks it; copied from the live release when the file is unchanged), the script packages of
// earlier schema steps kept from the live release, and update.ini: section "VERSIONI" with the
// given versions, and section "SHA256" with the SHA-256 of every package, section "DIMENSIONE" with
// the size in bytes of every package and delta. With
// --sign, minisign signs update.ini with the secret key into update.ini.minisig (asking for the
// key's password as minisign does). With
// --previous (once per older release still in the field), every file that changed since that
// release also gets a delta, NAME-<first 16 digits of the old file's SHA-256>.zst made by
// `zstd --patch-from`, when it is smaller than 60 % of the full package; update.ini then lists
// the deltas in section "DELTA", the SHA-256 of their new files in section "SHA256 FILE" and
// their sizes in section "DIMENSIONE FILE". Only when all of it is complete does the server
// folder switch to it, in one step. Ends with a summary of what was published.
//
// --verify reads the server as an installation does and lists what would fail an update (see
// serververify.h).
//
// Exit codes: 0 published (or verified without a problem), 64 wrong usage, 65 a problem of the
// release or the key (nothing changed), 1 a failure while building or switching (the live
// release stays served), or problems found by --verify.

#include "catalogue/catalogue.h"
#include "catalogue/deltaoffer.h"
#include "catalogue/signature.h"
#include "catalogue/signedcatalogue.h"
#include "core/error.h"
#include "core/filesystem.h"
#include "core/translations.h"
#include "environment/inifile.h"
#include "keyfile.h"
#include "knownsignatures.h"
#include "pipeline/delta.h"
#include "releasecheck.h"
#include "releaseswitch.h"
#include "serververify.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr int UsageExit = 64;
constexpr int DataExit = 65;

// A delta pays when it is smaller than this share of the full package.
constexpr double DeltaShare = 0.6;

void Print(FILE* stream, const QString& line) {
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
}

int Fail(const QString& message, int code = 1) {
    Print(stderr, "orvanto-publish: " + message);
    return code;
}

// Runs a tool to the end; false with its output as the reason when it fails.
bool RunTool(QProcess& tool, const QString& program, const QStringList& arguments,
             const QString& what, QString& error) {
    tool.start(program, arguments);
    if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        error = what + ": " +
                QString::fromLocal8Bit(tool.readAllStandardError() + tool.readAllStandardOutput())
                    .trimmed() +
                (tool.error() == QProcess::FailedToStart ? tool.errorString() : QString());
        return false;
    }
    return true;
}

bool Pack(const QString& releaseFolder, const QString& name, const QString& package,
          QString& error) {
    QProcess archiver;
    archiver.setWorkingDirectory(releaseFolder);
    // 7za tells its errors (a full disk among them) on standard output.
    archiver.setProcessChannelMode(QProcess::MergedChannels);
    return RunTool(archiver, QStringLiteral("7za"), {"a", "-mx5", "-bd", package, "--", name},
                   "7za non ha creato " + package, error);
}

// The live release's package of the file, copied when it is still what was published (the SHA-256
// its catalogue lists) and unpacks to the very bytes of the file: publishing a release where a few
// files changed packs only those. False when it is not, and the file is then packed afresh.
bool CopyUnchangedPackage(const QString& live, const QString& file, const QString& package) {
    if (live.isEmpty())
        return false;
    const QString packageName = QFileInfo(package).fileName();
    const QString published = QDir(live).absoluteFilePath(packageName);
    const QString listed = IniFile(QDir(live).absoluteFilePath(CatalogueFileName))
                               .ReadString(ChecksumSection, packageName, QString());
    // A regular file only: a pipe put there would keep the reading, and the publication, waiting.
    if (listed.isEmpty() || !QFileInfo(published).isFile() ||
        FileSha256(published).compare(listed, Qt::CaseInsensitive) != 0)
        return false;
    QTemporaryDir work;
    const QString unpacked = work.filePath(QStringLiteral("contenuto"));
    QProcess archiver;
    archiver.setStandardOutputFile(unpacked);
    archiver.setStandardErrorFile(QProcess::nullDevice());
    QString ignored;
    return work.isValid() &&
           RunTool(archiver, QStringLiteral("7za"), {"e", "-so", "-bd", "--", published}, {},
                   ignored) &&
           FileSha256(unpacked) == FileSha256(file) && QFile::copy(published, package);
}

// Runs minisign on the catalogue with the terminal (or standard input) passed through, so that
// it can ask for the secret key's password. The trusted comment, which the signature covers,
// carries the signing time and, with --valid-days, the expiry.
bool Sign(const PublishRequest& request, const QString& catalogue, const QString& signature,
          QString& error) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QString comment = "timestamp:" + QString::number(now) + "\tfile:" + CatalogueFileName;
    if (request.ValidDays > 0)
        comment += "\tscadenza:" + QString::number(now + qint64(request.ValidDays) * 86400);
    QProcess signer;
    signer.setProcessChannelMode(QProcess::ForwardedChannels);
    signer.setInputChannelMode(QProcess::ForwardedInputChannel);
    return RunTool(signer, QStringLiteral("minisign"),
                   {"-S", "-s", request.SecretKey, "-m", catalogue, "-x", signature, "-t", comment},
                   "minisign non ha firmato " + catalogue + " con la chiave " + request.SecretKey,
                   error);
}

// A slip that every installation would refuse, as the maker is told of it: refused unless
// --force, or published all the same.
QString Slip(const QString& problem, bool forced) {
    return problem + (forced ? QStringLiteral("; pubblicato comunque (--force)")
                             : QStringLiteral(" (--force per pubblicarlo comunque)"));
}

QString Kilobytes(qint64 bytes) {
    return QString::number((bytes + 1023) / 1024) + " KB";
}

// The new release as it is built: its catalogue sections and what the summary reports.
struct Release {
    QString Deltas, FileChecksums, FileSizes;
    QStringList MadeDeltas, SkippedDeltas, KeptScripts;
    int Packages = 0, CopiedPackages = 0;
    qint64 PackageBytes = 0;
};

// The deltas of the file from each older release where they pay; the new file's SHA-256 and size
// are listed when there is at least one.
bool PublishDeltas(const PublishRequest& request, const QString& name, const QDir& folder,
                   Release& release, QString& error) {
    const QString newFile = QDir(request.ReleaseFolder).absoluteFilePath(name);
    const QString newSha = FileSha256(newFile);
    const qint64 packageSize = QFileInfo(folder.absoluteFilePath(name + ".7z")).size();
    bool any = false;
    for (const QString& previous : request.PreviousReleases) {
        const QString oldFile = QDir(previous).absoluteFilePath(name);
        const QString oldSha = FileSha256(oldFile);
        if (oldSha.isEmpty() || oldSha == newSha)
            continue;
        const QString delta = name + "-" + oldSha.left(16) + ".zst";
        QProcess zstd;
        if (!RunTool(zstd, QStringLiteral("zstd"),
                     {"-q", "-f", "--patch-from=" + oldFile, newFile, "-o",
                      folder.absoluteFilePath(delta)},
                     "zstd non ha creato " + delta, error))
            return false;
        const qint64 size = QFileInfo(folder.absoluteFilePath(delta)).size();
        const QString described =
            delta + " (" + Kilobytes(size) + ", pacchetto " + Kilobytes(packageSize) + ")";
        if (size >= packageSize * DeltaShare) {
            QFile::remove(folder.absoluteFilePath(delta));
            release.SkippedDeltas.append(described);
            continue;
        }
        release.Deltas += DeltaKey(name, oldSha) + "=" + delta + "\r\n";
        release.MadeDeltas.append(described);
        any = true;
    }
    if (any) {
        release.FileChecksums += name + "=" + newSha + "\r\n";
        release.FileSizes += name + "=" + QString::number(QFileInfo(newFile).size()) + "\r\n";
    }
    return true;
}

// Script packages of earlier schema steps that the live release serves and this release does not
// bring: installations still at those steps need them.
bool KeepEarlierScripts(const QString& live, const QDir& folder, Release& release, QString& error) {
    if (live.isEmpty())
        return true;
    for (const QString& package :
         QDir(live).entryList({QStringLiteral("modifiche*.sql.7z")}, QDir::Files)) {
        if (folder.exists(package))
            continue;
        if (!QFile::copy(QDir(live).absoluteFilePath(package), folder.absoluteFilePath(package))) {
            error = "impossibile copiare " + QDir(live).absoluteFilePath(package);
            return false;
        }
        release.KeptScripts.append(package);
    }
    return true;
}

// Builds the whole release in the new folder; false with the reason and the exit code.
bool Build(const PublishRequest& request, const ReleaseSwitch& target, Release& release,
           QString& error, int& code) {
    code = 1;
    const QDir source(request.ReleaseFolder);
    const QDir folder(target.NewFolder());
    for (const QString& name : source.entryList(QDir::Files, QDir::Name)) {
        const QString package = folder.absoluteFilePath(name + ".7z");
        if (CopyUnchangedPackage(target.LiveFolder(), source.absoluteFilePath(name), package))
            ++release.CopiedPackages;
        else if (!Pack(source.absolutePath(), name, package, error))
            return false;
        if (!PublishDeltas(request, name, folder, release, error))
            return false;
        ++release.Packages;
        release.PackageBytes += QFileInfo(folder.absoluteFilePath(name + ".7z")).size();
    }
    for (const QString& skipped : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        Print(stderr, "orvanto-publish: cartella ignorata (si pubblicano solo i file): " +
                          source.absoluteFilePath(skipped));
    if (!KeepEarlierScripts(target.LiveFolder(), folder, release, error))
        return false;

    QString catalogue = "[" + CatalogueSection + "]\r\n" + request.Versions.join("\r\n") + "\r\n";
    catalogue += "[" + ChecksumSection + "]\r\n";
    for (const QString& package : folder.entryList({"*.7z", "*.zst"}, QDir::Files, QDir::Name)) {
        const QString checksum = FileSha256(folder.absoluteFilePath(package));
        if (checksum.isEmpty()) {
            error = "impossibile leggere " + folder.absoluteFilePath(package);
            return false;
        }
        catalogue += package + "=" + checksum + "\r\n";
    }
    catalogue += "[" + PackageSizeSection + "]\r\n";
    for (const QFileInfo& package :
         folder.entryInfoList({"*.7z", "*.zst"}, QDir::Files, QDir::Name))
        catalogue += package.fileName() + "=" + QString::number(package.size()) + "\r\n";
    if (!release.Deltas.isEmpty())
        catalogue += "[" + DeltaSection + "]\r\n" + release.Deltas + "[" + FileChecksumSection +
                     "]\r\n" + release.FileChecksums + "[" + FileSizeSection + "]\r\n" +
                     release.FileSizes;
    if (!request.NextKey.isEmpty())
        catalogue += "[" + NextKeySection + "]\r\n" + NextKeyName + "=" +
                     PublicKeyLine(request.NextKey) + "\r\n";
    const QString written = folder.absoluteFilePath(CatalogueFileName);
    try {
        FileSystem().WriteFile(written, catalogue.toUtf8());
    } catch (const OrvantoError& failure) {
        error = failure.Message();
        return false;
    }
    if (request.SecretKey.isEmpty())
        return true;
    const QString signature = folder.absoluteFilePath(SignatureFileName);
    if (!Sign(request, written, signature, error)) {
        code = DataExit;
        return false;
    }
    if (const QString refused = CheckSigningKey(request.ServerFolder, signature);
        !refused.isEmpty()) {
        if (!request.Force) {
            error = Slip(refused, false);
            code = DataExit;
            return false;
        }
        Print(stderr, "orvanto-publish: " + Slip(refused, true));
    }
    // The verifier then knows that no catalogue signed before this one may be served again.
    if (!RecordSignatureFile(signature))
        Print(stderr, QStringLiteral("orvanto-publish: impossibile registrare la data della firma: "
                                     "--verify non potrà riconoscere una firma più vecchia"));
    return true;
}

// Who signed the published catalogue, as the updater's info card names the key.
QString SignedBy(const QString& folder) {
    QFile signature(QDir(folder).absoluteFilePath(SignatureFileName));
    if (!signature.open(QIODevice::ReadOnly))
        return QStringLiteral("Catalogo non firmato");
    try {
        return "Firmato con la chiave " + KeyIdText(ParseSignatureFile(signature.readAll()).KeyId);
    } catch (const OrvantoError& error) {
        return "Firma illeggibile: " + error.Message();
    }
}

void PrintSummary(const PublishRequest& request, const ReleaseSwitch& target,
                  const Release& release) {
    Print(stdout, (request.DryRun ? "Preparato (non pubblicato) per " : "Pubblicato in ") +
                      request.ServerFolder + " (" + target.NewFolder() + ")");
    for (const QString& version : request.Versions)
        Print(stdout, "  " + version.section('=', 0, 0) + " " + version.section('=', 1));
    Print(stdout, QStringLiteral("  Pacchetti: %1, %2%3")
                      .arg(release.Packages)
                      .arg(Kilobytes(release.PackageBytes))
                      .arg(release.CopiedPackages == 0
                               ? QString()
                               : QStringLiteral(" (%1 copiati dal rilascio pubblicato: file "
                                                "invariati)")
                                     .arg(release.CopiedPackages)));
    if (!release.KeptScripts.isEmpty())
        Print(stdout, "  Script dei passi precedenti: " + release.KeptScripts.join(", "));
    for (const QString& delta : release.MadeDeltas)
        Print(stdout, "  Delta: " + delta);
    for (const QString& delta : release.SkippedDeltas)
        Print(stdout, "  Delta non pubblicato (oltre il 60 % del pacchetto): " + delta);
    Print(stdout, "  " + SignedBy(target.NewFolder()));
}

// Signs the live catalogue again (a new signing time and, with `validDays`, a new expiry), with
// nothing else changed: the new signature is written beside the old one and takes its place in
// one rename.
int Renew(const QString& serverFolder, const QString& secretKey, int validDays) {
    PublishRequest request;
    request.ServerFolder = serverFolder;
    request.SecretKey = secretKey;
    request.ValidDays = validDays;
    try {
        const PublicationLock lock(serverFolder);
        const QString live = QFileInfo(serverFolder).canonicalFilePath();
        const QString catalogue = QDir(live).absoluteFilePath(CatalogueFileName);
        if (live.isEmpty() || !QFileInfo(catalogue).isFile())
            return Fail("nessun catalogo pubblicato in " + serverFolder, DataExit);
        const QString signature = QDir(live).absoluteFilePath(SignatureFileName);
        const QString fresh = signature + ".nuova";
        QString error;
        if (!Sign(request, catalogue, fresh, error)) {
            QFile::remove(fresh);
            return Fail(error + "\nla firma pubblicata non è cambiata", DataExit);
        }
        if (const QString refused = CheckSigningKey(serverFolder, fresh); !refused.isEmpty()) {
            QFile::remove(fresh);
            return Fail(refused + "\nla firma pubblicata non è cambiata", DataExit);
        }
        FileSystem files;
        QFile::setPermissions(fresh, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ReadGroup | QFileDevice::ReadOther);
        files.SyncFile(fresh);
        files.Rename(fresh, signature);
        files.SyncFolder(live);
        RecordSignatureFile(signature);
        Print(stdout, "Firmato di nuovo " + catalogue + ": " + SignedBy(live));
    } catch (const OrvantoError& error) {
        return Fail(error.Message());
    }
    return 0;
}

QString HelpDetails() {
    return QStringLiteral(
               "\nComponenti: %1.\n"
               "\nCodici di uscita:\n"
               "  0   pubblicato (o, con --verify, nessun problema; con --dry-run, tutto pronto)\n"
               "  1   errore durante la preparazione o la pubblicazione (il rilascio in linea\n"
               "      resta servito), un'altra pubblicazione in corso, problemi trovati da\n"
               "      --verify\n"
               "  64  uso sbagliato della riga di comando\n"
               "  65  un problema del rilascio o della chiave: nulla è stato pubblicato\n"
               "\nEsempio:\n"
               "  orvanto-publish --sign ~/.minisign/velmora.key --previous /rilasci/3.11.0 "
               "--valid-days 30 \\\n"
               "      /rilasci/3.12.0 /var/www/aggiornamenti/velmora Velmora=3.12.0 "
               "Orvanto=1.7.2 \"Schema database=206\"\n"
               "  orvanto-publish --renew --sign ~/.minisign/velmora.key --valid-days 30 "
               "/var/www/aggiornamenti/velmora\n")
        .arg(KnownComponents().join(QStringLiteral(", ")));
}

int Publish(const PublishRequest& request) {
    const QStringList problems = CheckRequest(request);
    if (!problems.isEmpty()) {
        for (const QString& problem : problems)
            Print(stderr, "orvanto-publish: " + problem);
        return Fail("nulla è stato pubblicato; il server non è stato toccato", DataExit);
    }
    if (const QString exposed = SecretKeyExposure(request.SecretKey); !exposed.isEmpty())
        Print(stderr, "orvanto-publish: " + exposed);
    try {
        const PublicationLock lock(request.ServerFolder);
        const QStringList refused = CheckAgainstLive(request);
        for (const QString& problem : refused)
            Print(stderr, "orvanto-publish: " + Slip(problem, request.Force));
        if (!refused.isEmpty() && !request.Force)
            return Fail("nulla è stato pubblicato; il server non è stato toccato", DataExit);
        ReleaseSwitch target(request.ServerFolder);
        Release release;
        QString error;
        int code = 1;
        if (!Build(request, target, release, error, code))
            return Fail(error + "\nnulla è stato pubblicato; il server non è stato toccato", code);
        if (request.DryRun) {
            PrintSummary(request, target, release);
            Print(stdout, QStringLiteral("Prova (--dry-run): tutti i controlli sono passati; "
                                         "nulla è stato pubblicato, il server non è stato "
                                         "toccato."));
            return 0;
        }
        target.Switch();
        PrintSummary(request, target, release);
    } catch (const OrvantoError& error) {
        return Fail(error.Message());
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    UseItalianTranslations();
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANTO_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Pubblica un rilascio di Velmora sul server degli aggiornamenti."));
    const QCommandLineOption sign(QStringLiteral("sign"),
                                  QStringLiteral("Firma il catalogo con la chiave segreta."),
                                  QStringLiteral("CHIAVE_SEGRETA"));
    const QCommandLineOption previous(
        QStringLiteral("previous"),
        QStringLiteral("Cartella di un rilascio precedente ancora in uso (per i delta)."),
        QStringLiteral("CARTELLA"));
    const QCommandLineOption verify(
        QStringLiteral("verify"),
        QStringLiteral("Verifica il server come lo legge un'installazione, senza pubblicare."),
        QStringLiteral("URL_O_CARTELLA"));
    const QCommandLineOption key(QStringLiteral("key"),
                                 QStringLiteral("Chiave pubblica (riga base64 o file .pub) con "
                                                "cui --verify controlla la firma."),
                                 QStringLiteral("CHIAVE_PUBBLICA"));
    const QCommandLineOption nextKey(
        QStringLiteral("next-key"),
        QStringLiteral("Annuncia nel catalogo la chiave pubblica (file .pub) con cui saranno "
                       "firmati i prossimi cataloghi."),
        QStringLiteral("CHIAVE_PUBBLICA"));
    const QCommandLineOption validDays(
        QStringLiteral("valid-days"),
        QStringLiteral("La firma scade dopo N giorni: le installazioni rifiutano poi il catalogo "
                       "finché non è firmato di nuovo (senza: non scade)."),
        QStringLiteral("N"));
    const QCommandLineOption renew(
        QStringLiteral("renew"),
        QStringLiteral("Firma di nuovo il catalogo pubblicato in CARTELLA_SERVER, senza "
                       "cambiare altro (con --sign e di solito --valid-days)."));
    const QCommandLineOption force(
        QStringLiteral("force"),
        QStringLiteral("Pubblica anche ciò che ogni installazione rifiuterebbe (catalogo non "
                       "firmato sopra uno firmato, altra chiave, versione più vecchia, "
                       "Orvanto che indica un'altra versione)."));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"),
        QStringLiteral("Fa ogni controllo e prepara il rilascio a parte, senza pubblicarlo."));
    parser.addOptions({sign, previous, verify, key, nextKey, validDays, renew, force, dryRun});
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("CARTELLA_RILASCIO"),
                                 QStringLiteral("I file del nuovo rilascio."));
    parser.addPositionalArgument(QStringLiteral("CARTELLA_SERVER"),
                                 QStringLiteral("La cartella servita dal server web."));
    parser.addPositionalArgument(QStringLiteral("COMPONENTE=VERSIONE"),
                                 QStringLiteral("Le versioni pubblicate."),
                                 QStringLiteral("COMPONENTE=VERSIONE ..."));
    if (!parser.parse(QCoreApplication::arguments()))
        return Fail(parser.errorText() + "\n" + parser.helpText(), UsageExit);
    if (parser.isSet(help)) {
        Print(stdout, parser.helpText() + HelpDetails());
        return 0;
    }
    if (parser.isSet(version)) {
        Print(stdout, "orvanto-publish " + QCoreApplication::applicationVersion());
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(verify)) {
        if (!positional.isEmpty() || parser.isSet(sign))
            return Fail("--verify non pubblica: niente cartelle, versioni o --sign\n" +
                            parser.helpText(),
                        UsageExit);
        return VerifyServer({parser.value(verify), parser.value(key), parser.values(previous)}) == 0
                   ? 0
                   : 1;
    }
    if (parser.isSet(key))
        return Fail("--key vale solo con --verify", UsageExit);
    bool days = true;
    const int validFor = parser.isSet(validDays) ? parser.value(validDays).toInt(&days) : 0;
    if (!days || validFor < 0 || validFor > 36500)
        return Fail("--valid-days vuole un numero di giorni da 1 a 36500, non '" +
                        parser.value(validDays) + "'",
                    UsageExit);
    if (parser.isSet(renew)) {
        if (positional.size() != 1 || !parser.isSet(sign))
            return Fail("--renew vuole --sign e la sola CARTELLA_SERVER\n" + parser.helpText(),
                        UsageExit);
        return Renew(positional[0], parser.value(sign), validFor);
    }
    if (positional.size() < 2)
        return Fail("mancano le cartelle\n" + parser.helpText(), UsageExit);

    PublishRequest request;
    request.ReleaseFolder = positional[0];
    request.ServerFolder = positional[1];
    request.Versions = positional.mid(2);
    request.PreviousReleases = parser.values(previous);
    request.SecretKey = parser.value(sign);
    request.NextKey = parser.value(nextKey);
    request.ValidDays = validFor;
    request.Force = parser.isSet(force);
    request.DryRun = parser.isSet(dryRun);
    return Publish(request);
}
