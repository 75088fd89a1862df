/*
 * Tests that the update check proposes an update only when the catalogue's minisign signature
 * verifies against a key the installation knows, and that every refusal throws an error naming the
 * reason and clears any earlier proposal. The fixture builds an UpdateSite with the archiver
 * installed and its package served, plus two keys: Maker, which is configured, and Stranger, which
 * never is. Each test writes update.ini and update.ini.minisig into the served folder, runs Check,
 * and then inspects the checklist, the update button and the package checksums. The record at
 * AcceptedSignaturePath carries state from one check to the next: the accepted signing time,
 * announced keys and retired keys. Tests either remove that record to start fresh or depend on
 * their rows running in order.
 */
#include "catalogue/cataloguefetch.h"
#include "catalogue/signedcatalogue.h"
#include "catalogue/updatecheck.h"
#include "core/error.h"
#include "pipeline/download.h"
#include "support/demosite.h"
#include "support/fileserver.h"
#include "support/minisign.h"
#include "support/updatesite.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace {

// The catalogue lists this package's SHA-256 and the site serves it as 7za.exe.7z, so an accepted
// catalogue points at a checksum that matches what is served.
const QByteArray Package(2048, 'a');

// Proposes the archiver: installed 1.7.0.12, offered 1.7.0.13, its package's SHA-256 given.
QByteArray Catalogue() {
    return "[VERSIONI]\r\n7za=1.7.0.13\r\n[SHA256]\r\n7za.exe.7z=" +
           QCryptographicHash::hash(Package, QCryptographicHash::Sha256).toHex() + "\r\n";
}

// Replaces one base64 line of a signature file (0-based line index) after changing its bytes.
QByteArray WithLine(const QByteArray& signature, int index,
                    const std::function<QByteArray(QByteArray)>& change) {
    // Splits on LF only, so the caller must pass a signature with LF line ends and an index inside
    // it. In the minisign layout, index 1 is the base64 signature and index 2 is the trusted
    // comment.
    QList<QByteArray> lines = signature.split('\n');
    lines[index] = change(lines[index]);
    return lines.join('\n');
}

// Decodes the line, overwrites bytes.size() bytes starting at offset at, and re-encodes. With at 2
// and 8 bytes, it replaces the key id that follows the two algorithm bytes in a minisign
// signature.
QByteArray Base64Patched(const QByteArray& line, qsizetype at, const QByteArray& bytes) {
    QByteArray decoded = QByteArray::fromBase64(line);
    decoded.replace(at, bytes.size(), bytes);
    return decoded.toBase64();
}

// minisign's own trusted comment for a signing at that time, with further fields after it.
QString TrustedComment(qint64 signedAt, const QString& moreFields = QString()) {
    // For example, signedAt 1000 gives "timestamp:1000\tfile:update.ini\thashed". moreFields is
    // appended as is, so the caller supplies its own leading tab.
    return QString("timestamp:%1\tfile:update.ini\thashed").arg(signedAt) + moreFields;
}

// Formats local time in the same form the refusal messages use, so tests can look for it inside
// error text.
QString Moment(qint64 secondsSinceEpoch) {
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toString("dd/MM/yyyy HH:mm:ss");
}

// Returns nullopt when the file cannot be opened, which keeps a missing record distinct from an
// empty one when contents are compared before and after a check.
std::optional<QByteArray> FileContent(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The members are built before the constructor body runs, so Maker's public key line is already
// available to it. Every test starts with Maker configured as the only key.
class SignedCatalogueTest : public ::testing::Test {
protected:
    SignedCatalogueTest() {
        QFile::copy(QStringLiteral(ORVANTO_SOURCE_DIR "/tests/fixtures/pe/onepair-x64.dll"),
                    Site.Install.ProgramFolder() + "7za.exe");
        Site.WriteServed("7za.exe.7z", Package);
        Site.Run.PublicKey = Maker.PublicKeyLine();
    }

    // The check's error message, or empty text when it accepted the catalogue. Asked for only if
    // it changed, the catalogue is fetched as for the check after an update.
    QString Check(CatalogueFetch::Ask ask = CatalogueFetch::Ask::Whole) {
        // Only OrvantoError is turned into text; any other exception escapes and fails the test.
        try {
            if (ask == CatalogueFetch::Ask::Whole) {
                ActionControllaExecute(Site.Steps);
            } else {
                CatalogueFetch fetch(Site.Steps, ask);
                ActionControllaExecute(Site.Steps, fetch);
            }
            return {};
        } catch (const OrvantoError& error) {
            return error.Message();
        }
    }

    // True only when the update button is visible and the checklist holds exactly one row, the
    // archiver's, and that row is checked.
    bool Proposed() const {
        return Site.Run.UpdateButtonVisible && Site.Run.Checklist.size() == 1 &&
               Site.Run.Checklist[0].Checked;
    }

    // Checks, expecting the catalogue proposed when nothing is named, else refused with a message
    // that holds every named text; gives the message.
    QString CheckNaming(const QStringList& named) {
        // Each named text is checked on its own, so the order of the parts of the message does not
        // matter.
        const QString error = Check();
        EXPECT_EQ(error.isEmpty(), named.isEmpty()) << error.toStdString();
        EXPECT_EQ(Proposed(), named.isEmpty());
        for (const QString& text : named)
            EXPECT_TRUE(error.contains(text)) << error.toStdString();
        return error;
    }

    // Holds the installation, the served folder, the run state and the steps the check runs on.
    UpdateSite Site;
    // Its public key line is the configured key. It signs every catalogue meant to be accepted.
    MinisignKey Maker;
    // A key that is never configured. Signatures made with it must be refused.
    MinisignKey Stranger;
};

} // namespace

// Each case starts from a fresh record and a served catalogue, serves a signature file (or none),
// and expects either acceptance or a refusal carrying the given reason.
TEST_F(SignedCatalogueTest, OnlyACatalogueSignedWithTheConfiguredKeyIsProposed) {
    const QByteArray catalogue = Catalogue();
    const QByteArray good = Maker.Sign(catalogue);
    // Bytes 2 to 9 of a decoded minisign public key are its key id. Writing them into Stranger's
    // signature makes the file claim Maker's key, so the key is found but the signature does not
    // verify.
    const QByteArray makerKeyId =
        QByteArray::fromBase64(Maker.PublicKeyLine().toLatin1()).mid(2, 8);
    struct Case {
        const char* name;
        std::function<void()> serve;
        const char* reason; // empty: proposed
    };
    const std::vector<Case> cases = {
        {"pre-hashed signature", [&] { Site.WriteServed("update.ini.minisig", good); }, ""},
        {"legacy signature",
         [&] {
             // The legacy format signs the catalogue bytes directly instead of their hash, and it
             // must be accepted as well.
             Site.WriteServed("update.ini.minisig",
                              Maker.Sign(catalogue, MinisignKey::Format::Legacy));
         },
         ""},
        {"another maker's key",
         [&] { Site.WriteServed("update.ini.minisig", Stranger.Sign(catalogue)); },
         "firmato con la chiave"},
        {"another key under the configured key's id",
         [&] {
             // Only the key id field changes; the signature bytes stay Stranger's.
             Site.WriteServed("update.ini.minisig",
                              WithLine(Stranger.Sign(catalogue), 1, [&](const QByteArray& line) {
                                  return Base64Patched(line, 2, makerKeyId);
                              }));
         },
         "il contenuto non corrisponde alla firma"},
        {"catalogue changed after signing",
         [&] {
             // The signature still covers the original text, which differs from the catalogue
             // served next.
             Site.WriteServed("update.ini.minisig", good);
             Site.WriteCatalogue(QByteArray(catalogue).replace("1.7.0.13", "1.7.0.14"));
         },
         "il contenuto non corrisponde alla firma"},
        {"trusted comment changed",
         [&] {
             // Changing the trusted comment breaks the global signature, which covers the comment,
             // while the signature of the content itself still verifies. That is why the reason
             // names the comment and not the content.
             Site.WriteServed("update.ini.minisig", WithLine(good, 2, [](QByteArray line) {
                                  return line.replace("timestamp:", "timestamp:9");
                              }));
         },
         "il commento firmato non corrisponde alla firma"},
        {"no signature on the server", [] {}, "firma non disponibile"},
        {"truncated signature file",
         [&] { Site.WriteServed("update.ini.minisig", good.left(good.size() / 2)); },
         "non è nel formato di minisign"},
        {"garbage signature file",
         [&] { Site.WriteServed("update.ini.minisig", QByteArray(300, '\x9c')); },
         "non è nel formato di minisign"},
        {"trusted comment without the signing time",
         [&] {
             // A valid signature whose trusted comment has no timestamp field, so there is no time
             // to record or compare.
             Site.WriteServed(
                 "update.ini.minisig",
                 Maker.Sign(catalogue, MinisignKey::Format::Prehashed, "release 3.12"));
         },
         "il commento firmato non porta la data"},
        {"signature larger than any real one",
         [&] { Site.WriteServed("update.ini.minisig", good + QByteArray(100 * 1024, '\n')); },
         "firma non disponibile"},
    };
    // State is reset for each case. The last case appends 100 KiB of blank lines and is refused as
    // "not available", even though trailing blank lines are otherwise accepted, so the size alone
    // makes the file count as missing.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Removing the served signature makes the case that serves nothing really have no
        // signature, and removing the record makes every case a first check.
        QFile::remove(Site.ServedFolder() + "update.ini.minisig");
        QFile::remove(AcceptedSignaturePath());
        // Rewritten because the "changed after signing" case replaces the served catalogue.
        Site.WriteCatalogue(catalogue);
        // An earlier check's proposal must not survive a refused catalogue.
        Site.Run.Checklist = {ChecklistRow{"7za", {"1.7.0.12", "1.7.0.13", "2"}, true}};
        // Together with the planted checklist row, this lets the refused cases show that a refusal
        // hides the button and empties the list.
        Site.Run.UpdateButtonVisible = true;
        row.serve();
        const QString error = Check();
        // An empty reason marks a case that must be accepted.
        if (QByteArray(row.reason).isEmpty()) {
            EXPECT_EQ(error, QString());
            EXPECT_TRUE(Proposed());
            // An accepted catalogue exposes the SHA-256 it lists, keyed by package file name.
            EXPECT_TRUE(Site.Run.PackageChecksums.contains("7za.exe.7z"));
            continue;
        }
        // Every signature refusal shares this opening, and the specific reason follows it.
        EXPECT_TRUE(error.startsWith("Il catalogo degli aggiornamenti non porta una firma valida "
                                     "del produttore"))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.reason))) << error.toStdString();
        EXPECT_TRUE(Site.Run.Checklist.isEmpty());
        EXPECT_FALSE(Site.Run.UpdateButtonVisible);
        // Checksums from a refused catalogue must never reach a download.
        EXPECT_TRUE(Site.Run.PackageChecksums.isEmpty());
    }
}

// Signing times only move forward: once a catalogue is accepted, a validly signed one with an
// earlier signing time is refused.
TEST_F(SignedCatalogueTest, AnOlderCatalogueServedAgainIsRefused) {
    const QByteArray older = Catalogue().replace("1.7.0.13", "1.7.0.12");
    // One day earlier, in seconds.
    const qint64 yesterday = QDateTime::currentSecsSinceEpoch() - 86400;
    const QByteArray olderSignature =
        Maker.Sign(older, MinisignKey::Format::Prehashed,
                   QString("timestamp:%1\tfile:update.ini").arg(yesterday));

    Site.WriteCatalogue(Catalogue());
    Site.WriteServed("update.ini.minisig", Maker.Sign(Catalogue()));
    ASSERT_EQ(Check(), QString());
    ASSERT_TRUE(Proposed());
    // Accepted again, so a signing time equal to the recorded one is not treated as earlier.
    EXPECT_EQ(Check(), QString()) << "the same catalogue is accepted again";

    Site.WriteCatalogue(older);
    Site.WriteServed("update.ini.minisig", olderSignature);
    const QString error = Check();
    // Yesterday's signing time falls before the time recorded by the first check, so the older
    // catalogue is refused even though its signature is genuine.
    EXPECT_TRUE(error.contains("prima del catalogo già accettato")) << error.toStdString();
    EXPECT_TRUE(Site.Run.Checklist.isEmpty());
}

// The check after an update asks whether the catalogue accepted before it changed. "Not modified"
// gives the bytes already verified, which the signature served now must still cover, signed no
// earlier than the catalogue accepted; a changed catalogue comes whole and is verified again. The
// rows follow in order, each from the state the one before left.
TEST_F(SignedCatalogueTest, TheCheckAfterAnUpdateFetchesTheCatalogueOnlyWhenItChanged) {
    // Serving over HTTP lets each row see which requests went out and what status codes came back.
    const FileServer server(Site.ServedFolder(), {});
    Site.Run.RemoteUrl = server.BaseUrl();
    const QByteArray catalogue = Catalogue();
    Site.WriteCatalogue(catalogue);
    Site.WriteServed("update.ini.minisig", Maker.Sign(catalogue));
    // The first check fetches the whole catalogue and records the accepted bytes and signing time,
    // which the rows then build on.
    ASSERT_EQ(Check(), QString());
    const QByteArray changed = QByteArray(catalogue).replace("1.7.0.13", "1.7.0.15");
    // A signing time one day before now, earlier than the one just accepted.
    const QString yesterday =
        QString("timestamp:%1\tfile:update.ini").arg(QDateTime::currentSecsSinceEpoch() - 86400);
    struct Row {
        const char* Name;
        std::function<void()> Serve;
        int CatalogueStatus;
        const char* Reason; // empty: proposed
        const char* Offered;
    };
    const Row rows[] = {
        {"unchanged", [] {}, 304, "", "1.7.0.13"},
        {"unchanged, a signature of other bytes",
         [&] { Site.WriteServed("update.ini.minisig", Maker.Sign(changed)); }, 304,
         "il contenuto non corrisponde alla firma", ""},
        {"unchanged, an older signature of the same bytes",
         [&] {
             // Same bytes, valid signature, but an earlier time, so it fails the rule that times
             // must not go backwards even on a 304.
             Site.WriteServed("update.ini.minisig",
                              Maker.Sign(catalogue, MinisignKey::Format::Prehashed, yesterday));
         },
         304, "prima del catalogo già accettato", ""},
        {"unchanged, signed anew",
         [&] { Site.WriteServed("update.ini.minisig", Maker.Sign(catalogue)); }, 304, "",
         "1.7.0.13"},
        {"changed after it was signed", [&] { Site.WriteCatalogue(changed); }, 200,
         "il contenuto non corrisponde alla firma", ""},
        {"the change signed", [&] { Site.WriteServed("update.ini.minisig", Maker.Sign(changed)); },
         200, "", "1.7.0.15"},
        {"unchanged since the change", [] {}, 304, "", "1.7.0.15"},
    };
    // Each row changes what is served, then checks with IfChanged. The catalogue status tells
    // whether the accepted bytes were reused (304) or fetched again (200).
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        row.Serve();
        // Counting requests beforehand keeps only this row's requests in view.
        const qsizetype before = server.Requests().size();
        const QString error = Check(CatalogueFetch::Ask::IfChanged);
        QStringList requests = server.Requests().mid(before);
        requests.removeIf([](const QString& request) { return !request.contains("/update.ini"); });
        // Sorting makes the comparison independent of the fetch order. "update.ini - " sorts
        // before "update.ini.minisig", and the signature is fetched with status 200 on every row.
        requests.sort();
        EXPECT_EQ(requests.join('\n'),
                  QString("GET /update.ini - %1\nGET /update.ini.minisig - 200")
                      .arg(row.CatalogueStatus));
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.Reason))) << error.toStdString();
        // Rows with a reason must be refused, and rows without one must pass.
        EXPECT_EQ(error.isEmpty(), QByteArray(row.Reason).isEmpty()) << error.toStdString();
        // The offered version column must show the catalogue's version after an accepted check.
        // Refused rows expect empty text.
        EXPECT_EQ(Site.Run.Checklist.value(0).SubItem(1), QString(row.Offered));
        EXPECT_EQ(Proposed(), error.isEmpty());
    }
}

// A record that exists but cannot be read as expected refuses the catalogue and names the record's
// path instead of being treated as a first check.
TEST_F(SignedCatalogueTest, AnUnreadableOrCorruptRecordOfTheNewestCatalogueRefusesIt) {
    Site.WriteCatalogue(Catalogue());
    Site.WriteServed("update.ini.minisig", Maker.Sign(Catalogue()));
    const QString record = AcceptedSignaturePath();
    // Opening for writing truncates the file. The lambda returns true only when every byte was
    // written.
    const auto write = [&record](const QByteArray& content) {
        QFile file(record);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    const struct {
        const char* Name;
        std::function<bool()> Plant;
    } rows[] = {
        {"value not a whole number",
         [&] {
             // The value mixes in a letter, so it does not parse as a whole number.
             return write("[FIRMA]\r\nUltimo catalogo accettato=17000O0000\r\n");
         }},
        {"value missing",
         [&] {
             return write("[FIRMA]\r\n");
         }},
        {"empty file",
         [&] {
             return write("");
         }},
        {"folder",
         [&] {
             // A folder where the record file should be.
             return QDir().mkdir(record);
         }},
        {"FIFO",
         [&] {
             // A FIFO at the record's path. The test would hang if the check opened it for reading
             // and waited for a writer.
             return ::mkfifo(QFile::encodeName(record).constData(), 0600) == 0;
         }},
        {"announced key not a key",
         [&] {
             // The announced-keys section expects a public key on the left and a key id on the
             // right. Here the left side is not a key.
             return write("[FIRMA]\r\nUltimo catalogo accettato=1\r\n[CHIAVI ANNUNCIATE]\r\n"
                          "RWQ-not-a-key=" +
                          Maker.KeyId().toLatin1() + "\r\n");
         }},
        {"announcing key not a key id",
         [&] {
             // Here the left side is a valid key, but the right side is not a key id.
             return write("[FIRMA]\r\nUltimo catalogo accettato=1\r\n[CHIAVI ANNUNCIATE]\r\n" +
                          Stranger.PublicKeyLine().toLatin1() + "=chiave\r\n");
         }},
        {"retired key not a key id",
         [&] {
             // Retired keys are keyed by key id, and "chiave" is not one.
             return write("[FIRMA]\r\nUltimo catalogo accettato=1\r\n[CHIAVI RITIRATE]\r\n"
                          "chiave=" +
                          Maker.KeyId().toLatin1() + "\r\n");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // An ASSERT, so a row that fails to plant stops the test instead of checking an intact
        // record.
        ASSERT_TRUE(row.Plant());
        const QString error = Check();
        // Only the first 40 characters of the common refusal text are compared, so the wording of
        // the reason after them can change freely.
        EXPECT_TRUE(error.startsWith(CatalogueRefusedMessage("").left(40))) << error.toStdString();
        EXPECT_TRUE(error.contains(record)) << error.toStdString();
        EXPECT_FALSE(Proposed());
        // Removes the planted entry: rmdir for the folder, remove for files and the FIFO. This
        // keeps the next row and the final check from seeing it.
        ASSERT_TRUE(QFileInfo(record).isDir() ? QDir().rmdir(record) : QFile::remove(record));
    }
    // With no record at all, the same catalogue passes as a first check.
    EXPECT_EQ(Check(), QString()) << "a missing record is the first check";
    EXPECT_TRUE(Proposed());
}

TEST_F(SignedCatalogueTest, WithoutAKeyTheCatalogueIsReadUnsigned) {
    // With no key configured, no signature is served or asked for, and the catalogue is accepted
    // as is.
    Site.Run.PublicKey.clear();
    Site.WriteCatalogue(Catalogue());
    EXPECT_EQ(Check(), QString());
    EXPECT_TRUE(Proposed());
    // The description depends only on the URL scheme and the key argument: unsigned over http,
    // unsigned over https, or signed with the key's id.
    EXPECT_EQ(CatalogueProtection("http://example.org/velmora/", QString()),
              QString("Catalogo non firmato, su connessione non protetta (http)"));
    EXPECT_EQ(CatalogueProtection("https://example.org/velmora/", QString()),
              QString("Catalogo non firmato"));
    EXPECT_EQ(CatalogueProtection("http://example.org/velmora/", Maker.PublicKeyLine()),
              "Catalogo firmato, chiave " + Maker.KeyId());
}

TEST_F(SignedCatalogueTest, APackageWithoutItsSha256IsNeverFetched) {
    // The catalogue has no [SHA256] section, so it is proposed, but no checksum exists for the
    // package.
    const QByteArray catalogue = "[VERSIONI]\r\n7za=1.7.0.13\r\n";
    Site.WriteCatalogue(catalogue);
    Site.WriteServed("update.ini.minisig", Maker.Sign(catalogue));
    ASSERT_EQ(Check(), QString());
    ASSERT_TRUE(Proposed());

    // The download must fail before anything is written. Neither the archive nor the extracted
    // program may appear in the copy folder.
    EXPECT_FALSE(DownloadUpdates(Site.Steps));
    EXPECT_EQ(Site.Ui.Messages.value(0), QString("Impossibile scaricare '7za.exe'"));
    EXPECT_FALSE(QFile::exists(Site.Run.CopyFolder + "7za.exe.7z"));
    EXPECT_FALSE(QFile::exists(Site.Run.CopyFolder + "7za.exe"));
}

// Servers and transfers may turn the line ends into CR LF and append blank lines; the signature
// stays the same and is accepted. Anything else added to the file still refuses it.
TEST_F(SignedCatalogueTest, ASignatureFileWithOtherLineEndsOrBlankLinesAfterItIsAccepted) {
    const QByteArray catalogue = Catalogue();
    Site.WriteCatalogue(catalogue);
    const QByteArray signature = Maker.Sign(catalogue);
    // Copy first, because QByteArray::replace changes its object in place and signature is still
    // needed unchanged.
    const QByteArray crlf = QByteArray(signature).replace("\n", "\r\n");
    const QByteArray legacyCrlf =
        Maker.Sign(catalogue, MinisignKey::Format::Legacy).replace("\n", "\r\n");
    const struct {
        const char* Name;
        QByteArray Served;
        bool Accepted;
    } rows[] = {
        {"CR LF line ends", crlf, true},
        {"a blank line after it", signature + "\n", true},
        {"three blank lines after it", signature + "\n\n\n", true},
        {"CR LF line ends and two blank lines after it", crlf + "\r\n\r\n", true},
        {"legacy signature, CR LF line ends and a blank line after it", legacyCrlf + "\r\n", true},
        {"a blank line inside",
         WithLine(signature, 1, [](const QByteArray& line) { return line + "\n"; }), false},
        {"a line of blanks after it", signature + " \n", false},
        {"a comment after it", signature + "untrusted comment: copia\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row starts as a first check, so it is judged only on its format.
        QFile::remove(AcceptedSignaturePath());
        Site.WriteServed("update.ini.minisig", row.Served);
        const QString error = Check();
        if (row.Accepted) {
            EXPECT_EQ(error, QString());
            EXPECT_TRUE(Proposed());
        } else {
            // Extra content that is not blank lines counts as a malformed file, not as a bad
            // signature.
            EXPECT_TRUE(error.contains("il file della firma non è nel formato di minisign"))
                << error.toStdString();
            EXPECT_FALSE(Proposed());
        }
    }
}

// A signing time far ahead of the computer's clock would become the floor and refuse every
// genuine catalogue until then: it is refused and never recorded. Clocks a few hours apart pass.
TEST_F(SignedCatalogueTest, ACatalogueSignedMoreThanADayAheadOfTheClockIsRefusedAndNotRecorded) {
    const QByteArray catalogue = Catalogue();
    Site.WriteCatalogue(catalogue);
    // Taken once, so every row measures its offset from the same moment.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString record = AcceptedSignaturePath();
    const struct {
        const char* Name;
        bool FirstCheck;
        qint64 Ahead;
        bool Accepted;
    } rows[] = {
        {"twenty years ahead, first check", true, 20 * 365 * 86400LL, false},
        {"twenty years ahead, after a catalogue accepted", false, 20 * 365 * 86400LL, false},
        {"two days ahead", false, 2 * 86400, false},
        {"a day and a minute ahead", false, 86400 + 60, false},
        {"five hours ahead", false, 5 * 3600, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        QFile::remove(record);
        // Rows after the first have already accepted a catalogue signed an hour ago, so a record
        // exists that a far-ahead time could otherwise replace.
        if (!row.FirstCheck) {
            Site.WriteServed(
                "update.ini.minisig",
                Maker.Sign(catalogue, MinisignKey::Format::Prehashed, TrustedComment(now - 3600)));
            ASSERT_EQ(Check(), QString());
        }
        // For the first-check row this is nullopt, and it must stay nullopt after the refusal.
        const std::optional<QByteArray> before = FileContent(record);
        // For example, "a day and a minute ahead" gives now + 86460. That is past the one-day
        // allowance, while five hours (now + 18000) is within it.
        const qint64 signedAt = now + row.Ahead;
        Site.WriteServed("update.ini.minisig", Maker.Sign(catalogue, MinisignKey::Format::Prehashed,
                                                          TrustedComment(signedAt)));
        const QString error = Check();
        if (row.Accepted) {
            EXPECT_EQ(error, QString());
            EXPECT_TRUE(Proposed());
            continue;
        }
        EXPECT_TRUE(error.startsWith(CatalogueRefusedMessage("").left(40))) << error.toStdString();
        // The message shows the refused signing time, formatted like Moment.
        EXPECT_TRUE(error.contains("firmato il " + Moment(signedAt))) << error.toStdString();
        EXPECT_TRUE(error.contains("controllare la data e l'ora del computer"))
            << error.toStdString();
        EXPECT_FALSE(Proposed());
        // The record keeps its earlier content, or stays absent, so the time ahead never becomes
        // the floor.
        EXPECT_EQ(FileContent(record), before) << "the refused time is not recorded";
        Site.WriteServed("update.ini.minisig", Maker.Sign(catalogue));
        // Accepting a fresh signature right after the refusal shows the floor did not move
        // forward.
        EXPECT_EQ(Check(), QString()) << "a catalogue signed now is still accepted";
    }
}

// The maker may give the catalogue an expiry in the signed comment ("scadenza:N"), so that nobody
// can keep an installation on a catalogue the maker no longer signs. Without one it never expires.
TEST_F(SignedCatalogueTest, ACatalogueIsRefusedOnceTheExpiryInItsSignedCommentHasPassed) {
    const QByteArray catalogue = Catalogue();
    Site.WriteCatalogue(catalogue);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The expiry time is formatted like Moment and followed by a space before the rest of the
    // message.
    const QString expired =
        "Il catalogo degli aggiornamenti è scaduto il " + Moment(now - 3600) + " ";
    const struct {
        const char* Name;
        QString Comment;
        QStringList Named; // empty: proposed
    } rows[] = {
        {"expired an hour ago",
         TrustedComment(now - 86400, QString("\tscadenza:%1").arg(now - 3600)),
         {expired, "il produttore deve firmarlo di nuovo"}},
        {"expiry before the signing time's field",
         QString("scadenza:%1\ttimestamp:%2").arg(now - 3600).arg(now - 86400),
         {expired}},
        {"expires in an hour",
         TrustedComment(now - 86400, QString("\tscadenza:%1").arg(now + 3600)),
         {}},
        {"no expiry", TrustedComment(now - 86400), {}},
        {"expiry not a number",
         TrustedComment(now - 86400, "\tscadenza:domani"),
         {"non porta una firma valida", "'domani'", "produttore"}},
        {"expiry empty", TrustedComment(now - 86400, "\tscadenza:"), {"scadenza", "produttore"}},
        {"expiry with a sign",
         TrustedComment(now - 86400, QString("\tscadenza:+%1").arg(now + 3600)),
         {"scadenza", "produttore"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        QFile::remove(AcceptedSignaturePath());
        Site.WriteServed("update.ini.minisig",
                         Maker.Sign(catalogue, MinisignKey::Format::Prehashed, row.Comment));
        // Expiring and malformed expiries are refused, and any other comment is accepted.
        const QString error = CheckNaming(row.Named);
        if (!row.Named.isEmpty()) {
            // The closing sentence may start with a capital or not, depending on what comes before
            // it.
            EXPECT_TRUE(error.endsWith("Nessun aggiornamento è proposto.") ||
                        error.endsWith("nessun aggiornamento è proposto."))
                << error.toStdString();
        }
    }
}

// "Chiave pubblica" may list several keys, separated by commas or blanks: any of them may sign.
// A key the installation does not know is named, with the setting that would make it known.
TEST_F(SignedCatalogueTest, ACatalogueSignedWithAnyListedKeyIsAcceptedAndAnUnknownKeyIsNamed) {
    const MinisignKey next;
    const QByteArray catalogue = Catalogue();
    Site.WriteCatalogue(catalogue);
    // The settings file whose path the messages must name when a key is missing or malformed.
    const QString settings = Site.Install.ProgramFolder() + "velmora.ini";
    const QString first = Maker.PublicKeyLine();
    const QString second = next.PublicKeyLine();
    const QString setting = "[ORVANTO] \"Chiave pubblica\"";
    const struct {
        const char* Name;
        QString Configured;
        const MinisignKey& Signer;
        QStringList Named; // empty: proposed
    } rows[] = {
        {"one key, the maker's new key signs (its announcement missed)",
         first,
         next,
         {"firmato con la chiave " + next.KeyId() + ", che questa installazione non conosce",
          "(conosce: " + Maker.KeyId() + ")", setting + " di " + settings}},
        {"two keys and a comma, the first signs", first + "," + second, Maker, {}},
        {"two keys, a comma and a blank, the second signs", first + ", " + second, next, {}},
        {"two keys and blanks, the second signs", first + "  \t" + second, next, {}},
        {"two keys, another key signs",
         first + ", " + second,
         Stranger,
         {"firmato con la chiave " + Stranger.KeyId(),
          "(conosce: " + Maker.KeyId() + ", " + next.KeyId() + ")"}},
        {"a malformed key among them",
         first + ", RWQ-not-a-key",
         Maker,
         {"La chiave pubblica del produttore in " + settings, setting, "'RWQ-not-a-key'"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        QFile::remove(AcceptedSignaturePath());
        // The configured key list is replaced for each row, and the record is removed first, so no
        // key announced in an earlier row carries over.
        Site.Run.PublicKey = row.Configured;
        Site.WriteServed("update.ini.minisig", row.Signer.Sign(catalogue));
        // Unknown-key messages list the key ids the installation knows, in configured order.
        CheckNaming(row.Named);
    }
}

// The maker announces the next key in the signed catalogue ([FIRMA] "Chiave successiva"). An
// installation that accepted the announcement takes catalogues signed with the new key, though
// velmora.ini names only the old one; once it has taken one, the old key is retired for it. The
// rows follow in order, each from the state the one before left.
TEST_F(SignedCatalogueTest, AKeyAnnouncedByTheCatalogueTakesOverAndRetiresTheKeyThatAnnouncedIt) {
    const MinisignKey next;
    const QByteArray catalogue = Catalogue();
    const QByteArray announcing =
        catalogue + "[FIRMA]\r\nChiave successiva=" + next.PublicKeyLine().toLatin1() + "\r\n";
    // Rows are signed at rising times, from 600 to 50 seconds ago, so each passes the rule that
    // signing times never go backwards.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // With two keys known, the description lists both ids in this order.
    const QString bothKeys = "Catalogo firmato, chiavi " + Maker.KeyId() + ", " + next.KeyId();
    const QString nextKey = "Catalogo firmato, chiave " + next.KeyId();
    const struct {
        const char* Name;
        const MinisignKey& Signer;
        QByteArray Content;
        qint64 SignedAt;
        QStringList Named; // empty: proposed
        QString Protection;
    } rows[] = {
        {"the old key announces a malformed key",
         Maker,
         catalogue + "[FIRMA]\r\nChiave successiva=RWQ-not-a-key\r\n",
         now - 600,
         {"[FIRMA] \"Chiave successiva\"", "'RWQ-not-a-key'", "produttore"},
         "Catalogo firmato, chiave " + Maker.KeyId()},
        {"the new key before its announcement",
         next,
         catalogue,
         now - 500,
         {"firmato con la chiave " + next.KeyId() + ", che questa installazione non conosce"},
         "Catalogo firmato, chiave " + Maker.KeyId()},
        {"the old key announces the new one", Maker, announcing, now - 400, {}, bothKeys},
        {"the old key signs again", Maker, announcing, now - 300, {}, bothKeys},
        {"the new key signs", next, catalogue, now - 200, {}, nextKey},
        {"the old key signs later",
         Maker,
         catalogue,
         now - 100,
         {"firmato con la chiave " + Maker.KeyId() + ", che questa installazione ha ritirato",
          "la chiave " + next.KeyId()},
         nextKey},
        {"the new key signs later", next, announcing, now - 50, {}, nextKey},
    };
    // Rows run in order on a shared record. The malformed announcement and the early signature
    // with the new key are refused and leave nothing behind. The third row records next as
    // announced, and the new key's first accepted signature retires Maker.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Site.WriteCatalogue(row.Content);
        Site.WriteServed("update.ini.minisig",
                         row.Signer.Sign(row.Content, MinisignKey::Format::Prehashed,
                                         TrustedComment(row.SignedAt)));
        CheckNaming(row.Named);
        // The configured setting is never rewritten. CatalogueProtection still reports the
        // announced or retired keys given only Maker's key, so it reads them from the state kept
        // between checks.
        EXPECT_EQ(Site.Run.PublicKey, Maker.PublicKeyLine());
        EXPECT_EQ(CatalogueProtection("https://example.org/velmora/", Site.Run.PublicKey),
                  row.Protection);
    }
}

// An expired catalogue fails a scheduled check as every refused catalogue does: exit code 4, the
// message last on standard error, nothing proposed.
TEST(SignedCatalogueRun, AnExpiredCatalogueEndsTheHeadlessCheckWithExitCode4) {
    // An end-to-end run of the program against a demo site, in place of the test fixture.
    DemoSite site;
    const QString catalogue = site.Folder() + "/site/velmora/update.ini";
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Signed a minute ago and expired thirty seconds ago, so both the signing time and the expiry
    // lie in the past.
    const QString comment = TrustedComment(now - 60, QString("\tscadenza:%1").arg(now - 30));
    // Re-signs the demo catalogue with the minisign tool: -S signs, -s gives the secret key, -m
    // the file, -x the signature output and -t the trusted comment.
    ASSERT_EQ(site.Shell("minisign -S -s '" + site.Folder() + "/chiave/minisign.key' -m '" +
                         catalogue + "' -x '" + catalogue + ".minisig' -t '" + comment + "'")
                  .ExitCode,
              0);

    // Runs the check without a user interface.
    const DemoSite::Result run = site.Run({"--check"});
    EXPECT_EQ(run.ExitCode, 4) << run.Errors.toStdString();
    // The expiry message must be the last line on standard error: it is preceded by the start of
    // the stream or a newline and is followed only by a newline.
    EXPECT_TRUE(run.Errors.contains(
        QRegularExpression("(^|\n)Errore: Il catalogo degli aggiornamenti è scaduto il " +
                           Moment(now - 30) + " [^\n]*\n$")))
        << run.Errors.toStdString();
    // Nothing is proposed: no output line may end in a tab followed by 1.
    EXPECT_FALSE(run.Output.contains("\t1\n")) << run.Output.toStdString();
}
