/*
 * Checks a publish request before a release goes to the update server, and reports every problem
 * found as a text message instead of stopping at the first. CheckRequest checks the arguments and
 * the release folder. For each COMPONENT=VERSION entry it checks either the schema scripts or the
 * component's required files. CheckAgainstLive compares the request with the catalogue already
 * served and runs the release's updater with --version. CheckSigningKey compares the new
 * signature's key with the live one and with the keys the live catalogue announced. An empty list
 * or string means no problem was found.
 */
#include "releasecheck.h"

#include "catalogue/catalogue.h"
#include "catalogue/requiredfiles.h"
#include "catalogue/signature.h"
#include "catalogue/signedcatalogue.h"
#include "catalogue/versionnumber.h"
#include "core/error.h"
#include "environment/inifile.h"
#include "keyfile.h"
#include "pipeline/updaterprobe.h"
#include "platform/executable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Dotted decimal parts, as the updater compares them; the schema step is one whole number.
bool IsComparableVersion(const QString& component, const QString& version) {
    // Compiled once per process. For example, "1.10.3" matches, while "1..2" and "v1" do not.
    static const QRegularExpression dotted(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    // At most nine digits, so the value always fits the toLongLong conversion that CheckRequest
    // hands to CheckScripts.
    static const QRegularExpression whole(QStringLiteral("^[0-9]{1,9}$"));
    return (component == Component::Schema ? whole : dotted).match(version).hasMatch();
}

// The scripts that take installations from the published step to the new one.
void CheckScripts(const PublishRequest& request, long long step, QStringList& problems) {
    const long long published = PublishedSchemaStep(request.ServerFolder);
    // A live catalogue already at a later step cannot be brought back by scripts, so the loop is
    // skipped.
    if (published > step) {
        problems.append(QStringLiteral("%1=%2: il catalogo pubblicato offre già il passo %3")
                            .arg(Component::Schema)
                            .arg(step)
                            .arg(published));
        return;
    }
    const QDir release(request.ReleaseFolder);
    // With no published step (-1), only the target step's script is required. Otherwise every step
    // after the published one is required: published 4 and step 7 need scripts 5, 6 and 7.
    // Published equal to step needs none.
    for (long long next = published < 0 ? step : published + 1; next <= step; ++next) {
        if (!QFileInfo(release.absoluteFilePath(ScriptFileName(next))).isFile())
            problems.append("manca lo script " + ScriptFileName(next) + " nella cartella " +
                            release.path() + " per " + Component::Schema + "=" +
                            QString::number(step));
    }
}

// Every file of the component that each installation takes from the server.
void CheckComponentFiles(const PublishRequest& request, const QString& component,
                         QStringList& problems) {
    RequiredFileList files;
    BuildRequiredFiles(files);
    const QDir release(request.ReleaseFolder);
    for (const RequiredFile& file : files) {
        // Files marked OnlyWhenInstalled are not required in the release folder. The list is
        // rebuilt on each call.
        if (file.ComponentName == component && !file.OnlyWhenInstalled &&
            !QFileInfo(release.absoluteFilePath(file.FileName)).isFile())
            problems.append("manca il file " + file.FileName + " di " + component +
                            " nella cartella " + release.path());
    }
}

// The key that signed the catalogue served from the folder; empty when it is not signed or the
// signature cannot be read.
QByteArray LiveKeyId(const QString& serverFolder) {
    QFile signature(QDir(serverFolder).absoluteFilePath(SignatureFileName));
    // A missing or unopenable signature counts as unsigned.
    if (!signature.open(QIODevice::ReadOnly))
        return {};
    try {
        // Reading is capped at MaxSignatureBytes. An unparsable signature also gives an empty key,
        // so it does not trigger the unsigned-over-signed problem.
        return ParseSignatureFile(signature.read(MaxSignatureBytes)).KeyId;
    } catch (const OrvantoError&) {
        return {};
    }
}

} // namespace

// CheckRequest rejects names outside this list and prints it in the message.
QStringList KnownComponents() {
    return {Component::Orvanto, Component::Velmora, Component::Archiver, Component::Dbexpress,
            Component::Mappe,   Component::Schema,  Component::Firebird};
}

QStringList CheckAgainstLive(const PublishRequest& request) {
    QStringList problems;
    const QByteArray liveKey = LiveKeyId(request.ServerFolder);
    // Publishing without a key over a signed live catalogue is reported once, before the per-entry
    // checks.
    if (request.SecretKey.isEmpty() && !liveKey.isEmpty())
        problems.append(
            "il catalogo sarebbe pubblicato non firmato (manca --sign), ma quello in linea "
            "è firmato con la chiave " +
            KeyIdText(liveKey) + ": ogni installazione che ha la chiave rifiuterebbe il catalogo");
    // When the catalogue is absent or lacks a component, ReadString yields an empty string.
    const IniFile live(QDir(request.ServerFolder).absoluteFilePath(CatalogueFileName));
    for (const QString& entry : request.Versions) {
        const QString component = entry.section('=', 0, 0);
        const QString version = entry.section('=', 1);
        const QString published = live.ReadString(CatalogueSection, component, QString());
        // Schema is left out here because CheckScripts compares its steps with the published one.
        if (component != Component::Schema && IsNewerVersion(version, published))
            problems.append(component + "=" + version + ": il catalogo pubblicato offre già la " +
                            "versione " + published +
                            ", più nuova: le installazioni non tornano indietro");
        // Only the Orvanto entry uses this path. An updater absent from the release folder is not
        // probed and not reported here.
        const QString updater = QDir(request.ReleaseFolder).absoluteFilePath(UpdaterExecutableName);
        QString failure;
        if (component == Component::Orvanto && QFileInfo(updater).isFile() &&
            !AnswersWithVersion(updater, version, &failure))
            problems.append(updater + ", provato con --version: " + failure +
                            "; ogni installazione lo rifiuterebbe e annullerebbe l'intero "
                            "aggiornamento");
    }
    return problems;
}

QString CheckSigningKey(const QString& serverFolder, const QString& signatureFile) {
    const QByteArray liveKey = LiveKeyId(serverFolder);
    QFile signature(signatureFile);
    // With no live key there is nothing to keep. An unopenable new signature also yields no
    // problem.
    if (liveKey.isEmpty() || !signature.open(QIODevice::ReadOnly))
        return {};
    QByteArray newKey;
    try {
        // Unlike the live signature, an unreadable new one is reported.
        newKey = ParseSignatureFile(signature.read(MaxSignatureBytes)).KeyId;
    } catch (const OrvantoError& error) {
        return "firma nuova illeggibile: " + error.Message();
    }
    if (newKey == liveKey)
        return {};
    // Keys the live catalogue announced: installations that took it trust them.
    const IniFile live(QDir(serverFolder).absoluteFilePath(CatalogueFileName));
    QList<PublicKey> announced;
    try {
        // If the announced keys cannot be parsed, the list stays empty and any change of key is
        // reported.
        announced = ParsePublicKeys(live.ReadString(NextKeySection, NextKeyName, QString()));
    } catch (const OrvantoError&) {
        // None, or none that installations could read.
    }
    for (const PublicKey& key : announced) {
        if (key.KeyId == newKey)
            return {};
    }
    return "il rilascio sarebbe firmato con la chiave " + KeyIdText(newKey) +
           ", il catalogo pubblicato con la chiave " + KeyIdText(liveKey) +
           ", che non ha annunciato la nuova (--next-key): le installazioni rifiuterebbero il "
           "catalogo";
}

// Returns -1 when the schema entry is missing or not a whole number: "7" gives 7, an empty string
// gives -1.
long long PublishedSchemaStep(const QString& serverFolder) {
    const IniFile catalogue(QDir(serverFolder).absoluteFilePath(CatalogueFileName));
    bool number = false;
    const long long step =
        catalogue.ReadString(CatalogueSection, Component::Schema, QString()).toLongLong(&number);
    return number ? step : -1;
}

QStringList CheckRequest(const PublishRequest& request) {
    QStringList problems;
    // When the folder is missing, the file checks below are skipped, so it is reported once rather
    // than once per file.
    const bool releaseExists = QFileInfo(request.ReleaseFolder).isDir();
    if (!releaseExists)
        problems.append("la cartella di rilascio non esiste: " + request.ReleaseFolder);
    for (const QString& folder : request.PreviousReleases) {
        if (!QFileInfo(folder).isDir())
            problems.append("la cartella del rilascio precedente non esiste: " + folder);
    }
    if (!request.SecretKey.isEmpty() && !QFileInfo(request.SecretKey).isFile())
        problems.append("il file della chiave segreta non esiste: " + request.SecretKey);
    if (!request.NextKey.isEmpty()) {
        try {
            // Only checks that the next key can be parsed; the result is discarded.
            ParsePublicKey(PublicKeyLine(request.NextKey));
        } catch (const OrvantoError& error) {
            problems.append("la chiave successiva " + request.NextKey + ": " + error.Message());
        }
    }
    // Both options only make sense when a secret key is given for signing.
    if (request.SecretKey.isEmpty() && (!request.NextKey.isEmpty() || request.ValidDays > 0))
        problems.append(QStringLiteral("--next-key e --valid-days valgono solo con --sign"));
    if (request.Versions.isEmpty())
        problems.append(QStringLiteral("nessuna versione da pubblicare (COMPONENTE=VERSIONE)"));
    QStringList seen;
    for (const QString& entry : request.Versions) {
        const QString component = entry.section('=', 0, 0);
        const QString version = entry.section('=', 1);
        // The else-if chain gives each entry at most one problem, in this order. Only entries that
        // pass every check reach the file checks.
        if (!entry.contains('='))
            problems.append("versione senza '=': " + entry);
        else if (!KnownComponents().contains(component))
            problems.append("componente sconosciuto: " + component +
                            " (noti: " + KnownComponents().join(QStringLiteral(", ")) + ")");
        else if (seen.contains(component))
            problems.append("componente indicato due volte: " + component);
        else if (!IsComparableVersion(component, version))
            problems.append("versione non confrontabile per " + component + ": '" + version +
                            (component == Component::Schema ? QStringLiteral("' (un numero intero)")
                                                            : QStringLiteral("' (numeri separati "
                                                                             "da punti)")));
        else if (releaseExists) {
            // toLongLong cannot fail here because IsComparableVersion limits the schema value to
            // nine digits.
            if (component == Component::Schema)
                CheckScripts(request, version.toLongLong(), problems);
            else
                CheckComponentFiles(request, component, problems);
        }
        // Invalid entries are recorded too. So "Schema=x" followed by "Schema=5" reports the
        // second as a duplicate.
        seen.append(component);
    }
    return problems;
}
