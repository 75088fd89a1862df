/*
 * Runs the program at ORVANTO_PUBLISH as a separate process against release folders built from the
 * required-file list, and checks its exit codes, its merged output and what it leaves on the
 * served path. Most tests take a Snapshot of the site before a run and compare it after, so a
 * refused, killed or failed publication is shown to leave the live release as it was. The
 * publisher turns the served path into a link to a release folder kept in a sibling folder ending
 * in '.rilasci'. Its --verify mode re-reads a published catalogue, from the folder or through an
 * nginx server, and reports what would fail an installation. Signing uses real minisign keys, and
 * XDG_STATE_HOME points into a test's own temporary folder where signing times are recorded.
 */
#include "catalogue/requiredfiles.h"
#include "platform/executable.h"
#include "support/demosite.h"
#include "support/minisign.h"
#include "support/nginxserver.h"
#include "support/smalldisk.h"
#include "support/tempinstall.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

// The result of one run: ExitCode is -1 when the program was ended by a signal or did not finish
// in time, and Output holds standard output and standard error interleaved.
struct Outcome {
    int ExitCode;
    QByteArray Output;
};

// Runs a program with the text on its standard input, as a person typing a password would.
Outcome RunWithInput(const QString& program, const QStringList& arguments,
                     const QByteArray& input) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.write(input);
    // Closing the write end gives the program end of input after the text, so a prompt that finds
    // no further line reads nothing instead of waiting; with an empty input the very first read
    // already sees end of input.
    process.closeWriteChannel();
    // Two minutes per run; on timeout the output so far is still returned, with -1 so that any
    // expected exit code fails.
    if (!process.waitForFinished(120000))
        return {-1, process.readAll()};
    // A program killed by a signal, as strace does below, gives -1 rather than whatever exitCode()
    // would report.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAll()};
}

// Creates missing parent folders first; opening WriteOnly truncates, so the same helper both
// builds releases and overwrites served files to spoil them.
void Write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size())
        << path.toStdString();
}

// A release of Velmora 3.12.0 with every file of the component and schema step 206.
void WriteRelease(const QString& folder) {
    // Only files the required-file list assigns to Velmora are written, each with content naming
    // the version and the file, so every package has its own bytes and one file changed later can
    // be told from the rest.
    RequiredFileList files;
    BuildRequiredFiles(files);
    for (const RequiredFile& file : files) {
        if (file.ComponentName == Component::Velmora)
            Write(folder + "/" + file.FileName, "Velmora 3.12.0: " + file.FileName.toUtf8());
    }
    // The script for schema step 206, which the tests publish as 'Schema database=206'; a step
    // without its script is refused.
    Write(folder + "/modifiche206.sql", "ALTER TABLE CLIENTI ADD CITTA VARCHAR(60);\nCOMMIT;\n");
}

// The updater's files in a release, its program a script that answers "--version" with `told`.
void WriteUpdater(const QString& folder, const QByteArray& told) {
    RequiredFileList files;
    BuildRequiredFiles(files);
    for (const RequiredFile& file : files) {
        if (file.ComponentName == Component::Orvanto)
            Write(folder + "/" + file.FileName, "Orvanto: " + file.FileName.toUtf8());
    }
    // The updater program is a shell script that echoes `told` whatever its arguments, so a
    // --version check reads back exactly the version given here; the owner's execute bit lets it
    // run.
    const QString program = folder + "/" + UpdaterExecutableName;
    Write(program, "#!/bin/sh\necho " + told + "\n");
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
}

// Everything below the folder, links as their targets and files as their content, so that two
// snapshots are equal only when nothing was added, removed or changed.
QMap<QString, QByteArray> Snapshot(const QString& folder) {
    // Keys are paths relative to folder with their leading '/', e.g. '/velmora/update.ini' for a
    // snapshot of the site, which is why lookups below prepend '/'.
    QMap<QString, QByteArray> tree;
    // Hidden and system entries are included so a leftover temporary file or a fifo still changes
    // the snapshot; without FollowSymlinks the iterator does not descend into a linked folder, so
    // the served link is recorded once, by its target.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        const QString name = entry.filePath().mid(folder.size());
        // Links are checked first because QFileInfo reports a link to a folder as a folder;
        // recording the target catches a switch that points the link elsewhere.
        if (entry.isSymLink()) {
            tree[name] = "-> " + entry.symLinkTarget().toUtf8();
        } else if (entry.isFile()) {
            QFile file(entry.filePath());
            // A file that cannot be read is recorded by a marker rather than failing the walk, so
            // a readable file turning unreadable still shows as a difference.
            tree[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>";
        } else {
            tree[name] = "<folder>";
        }
    }
    return tree;
}

} // namespace

TEST(Publish, SignsTheCatalogueWithAPasswordProtectedKey) {
    QTemporaryDir dir;
    const QString keys = dir.path() + "/chiave";
    QDir().mkpath(keys);
    // minisign -G asks for the new password twice, so both lines are sent; the public and secret
    // key land in the keys folder.
    const Outcome made =
        RunWithInput("minisign", {"-G", "-p", keys + "/minisign.pub", "-s", keys + "/minisign.key"},
                     "parola segreta\nparola segreta\n");
    ASSERT_EQ(made.ExitCode, 0) << made.Output.toStdString();
    const QString release = dir.path() + "/release";
    const QString served = dir.path() + "/site/velmora";
    WriteRelease(release);

    // '--sign' and its key come first, so publish.mid(2) below drops exactly those two.
    const QStringList publish = {"--sign", keys + "/minisign.key", release,
                                 served,   "Velmora=3.12.0",       "Schema database=206"};
    // The password for the secret key is read once from standard input.
    const Outcome signedRun =
        RunWithInput(QStringLiteral(ORVANTO_PUBLISH), publish, "parola segreta\n");
    ASSERT_EQ(signedRun.ExitCode, 0) << signedRun.Output.toStdString();
    // The real minisign accepts what was published, with the signing time in the trusted comment.
    const QByteArray verified =
        RunChecked("minisign", {"-V", "-p", keys + "/minisign.pub", "-m", served + "/update.ini"});
    EXPECT_TRUE(verified.contains("Trusted comment: timestamp:")) << verified.toStdString();
    EXPECT_TRUE(signedRun.Output.contains("Firmato con la chiave "))
        << signedRun.Output.toStdString();

    // A wrong password: nothing of the live release changes, its signature stays.
    const QMap<QString, QByteArray> before = Snapshot(dir.path() + "/site");
    const Outcome wrong =
        RunWithInput(QStringLiteral(ORVANTO_PUBLISH), publish, "parola sbagliata\n");
    // 65 refuses the input, as in the other refusal tests; 64 is kept for an unknown option.
    EXPECT_EQ(wrong.ExitCode, 65);
    EXPECT_TRUE(wrong.Output.contains("minisign non ha firmato")) << wrong.Output.toStdString();
    EXPECT_EQ(Snapshot(dir.path() + "/site"), before);

    // Published again without a key, as the maker insists: no earlier signature stays beside the
    // new catalogue.
    const Outcome unsignedRun = RunWithInput(QStringLiteral(ORVANTO_PUBLISH),
                                             QStringList{"--force"} + publish.mid(2), QByteArray());
    // --force because an unsigned release over a signed live one is refused, as the refusal test
    // shows; the input stays empty since no password is asked for.
    ASSERT_EQ(unsignedRun.ExitCode, 0) << unsignedRun.Output.toStdString();
    // A leftover update.ini.minisig beside the new catalogue would not match its bytes.
    EXPECT_FALSE(QFile::exists(served + "/update.ini.minisig"));
    EXPECT_TRUE(unsignedRun.Output.contains("Catalogo non firmato"))
        << unsignedRun.Output.toStdString();
}

TEST(Publish, AMakersMistakeLeavesTheLiveServerUntouched) {
    QTemporaryDir dir;
    const MinisignKey maker;
    const QString release = dir.path() + "/release";
    const QString site = dir.path() + "/site";
    const QString served = site + "/velmora";
    WriteRelease(release);
    // The live server: a folder published the way makers did before releases were switched.
    Write(served + "/update.ini", "[VERSIONI]\r\nVelmora=3.11.0\r\nSchema database=205\r\n");
    // A live package and signature that every bad run must leave exactly as they are.
    Write(served + "/Velmora.exe.7z", "the live package");
    Write(served + "/update.ini.minisig", "the live signature");
    // A key made with a password, for the row that gives the publisher no input to read one from.
    const QString passwordKey = dir.path() + "/con-password.key";
    const Outcome made =
        RunWithInput("minisign", {"-G", "-p", dir.path() + "/con-password.pub", "-s", passwordKey},
                     "parola\nparola\n");
    ASSERT_EQ(made.ExitCode, 0) << made.Output.toStdString();
    const QString publicKey = dir.path() + "/chiave.pub";
    // A file holding only a public key line, passed where the secret key belongs.
    Write(publicKey,
          "untrusted comment: minisign public key\n" + maker.PublicKeyLine().toUtf8() + "\n");

    // Valid positional arguments, prefixed with one bad option in the rows that test options.
    const QStringList good = {release, served, "Velmora=3.12.0", "Schema database=206"};
    // Each row: Why for the trace, the arguments, the expected exit code and a text the output
    // must contain, so the maker is told what was wrong.
    const struct {
        const char* Why;
        QStringList Arguments;
        int Exit;
        const char* Named;
    } rows[] = {
        {"a blank instead of '='", {release, served, "Velmora 3.12.0"}, 65, "Velmora 3.12.0"},
        {"an unknown component", {release, served, "Velmra=3.12.0"}, 65, "Velmra"},
        {"a version the updater cannot compare", {release, served, "7za=latest"}, 65, "latest"},
        {"no version at all", {release, served}, 65, "nessuna versione"},
        {"a schema step without its script",
         {release, served, "Schema database=207"},
         65,
         "modifiche207.sql"},
        {"a missing previous release", QStringList{"--previous", dir.path() + "/3.10"} + good, 65,
         "3.10"},
        {"a key file that does not exist", QStringList{"--sign", dir.path() + "/maker.kye"} + good,
         65, "maker.kye"},
        {"the public key given as the secret key", QStringList{"--sign", publicKey} + good, 65,
         "chiave.pub"},
        {"a key that needs a password, with no one to type it",
         QStringList{"--sign", passwordKey} + good, 65, "con-password.key"},
        {"an unknown option", QStringList{"--firma", "x"} + good, 64, "firma"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Why);
        // Taken per row, so each run is compared with the state just before it.
        const QMap<QString, QByteArray> before = Snapshot(site);
        const Outcome outcome =
            RunWithInput(QStringLiteral(ORVANTO_PUBLISH), row.Arguments, QByteArray());
        EXPECT_EQ(outcome.ExitCode, row.Exit) << outcome.Output.toStdString();
        EXPECT_TRUE(outcome.Output.contains(row.Named)) << outcome.Output.toStdString();
        EXPECT_EQ(Snapshot(site), before);
    }
}

// Releases that every installation would refuse or fail on, over a live signed one: refused,
// the server untouched, unless the maker insists with --force.
TEST(Publish, AReleaseThatWouldFailEveryInstallationIsRefusedUnlessForced) {
    QTemporaryDir dir;
    ScopedEnvironment environment;
    // A state folder of this test's own, so signing times recorded by other tests or earlier runs
    // play no part in what is refused here.
    environment.Set("XDG_STATE_HOME", dir.path() + "/state");
    const MinisignKey maker;
    const MinisignKey stranger;
    const QString release = dir.path() + "/release";
    const QString site = dir.path() + "/site";
    const QString served = site + "/velmora";
    WriteRelease(release);
    // The updater script answers 1.7.2, matching the Orvanto=1.7.2 argument of the live release.
    WriteUpdater(release, "1.7.2");
    // The live release every row is measured against: signed by maker, Velmora 3.12.0, Orvanto
    // 1.7.2.
    const QStringList live = {"--sign", maker.SecretKeyFile(), release,
                              served,   "Velmora=3.12.0",      "Orvanto=1.7.2"};
    const Outcome published = RunWithInput(QStringLiteral(ORVANTO_PUBLISH), live, QByteArray());
    ASSERT_EQ(published.ExitCode, 0) << published.Output.toStdString();

    // Named lists texts the refusal must contain, e.g. both key IDs for a foreign key, so the
    // maker sees which key the live release was signed with.
    const struct {
        const char* Why;
        QStringList Arguments;
        QStringList Named;
    } rows[] = {
        {"an unsigned release over a signed one",
         {release, served, "Velmora=3.12.0", "Orvanto=1.7.2"},
         {"non firmato", maker.KeyId()}},
        {"a release signed with another key",
         {"--sign", stranger.SecretKeyFile(), release, served, "Velmora=3.12.0", "Orvanto=1.7.2"},
         {stranger.KeyId(), maker.KeyId()}},
        {"a version lower than the live one",
         {"--sign", maker.SecretKeyFile(), release, served, "Velmora=3.11.9", "Orvanto=1.7.2"},
         {"Velmora", "3.11.9", "3.12.0"}},
        {"an updater that tells another version",
         {"--sign", maker.SecretKeyFile(), release, served, "Velmora=3.12.0", "Orvanto=1.7.3"},
         {"1.7.3", "1.7.2", "--version"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Why);
        const QMap<QString, QByteArray> before = Snapshot(site);
        const Outcome refused =
            RunWithInput(QStringLiteral(ORVANTO_PUBLISH), row.Arguments, QByteArray());
        EXPECT_EQ(refused.ExitCode, 65) << refused.Output.toStdString();
        for (const QString& named : row.Named)
            EXPECT_TRUE(refused.Output.contains(named.toUtf8())) << refused.Output.toStdString();
        // Every refusal in this table names --force as the way past it.
        EXPECT_TRUE(refused.Output.contains("--force")) << refused.Output.toStdString();
        EXPECT_EQ(Snapshot(site), before);

        // With --force the same arguments publish, so the refusal was the only obstacle.
        const Outcome forced = RunWithInput(QStringLiteral(ORVANTO_PUBLISH),
                                            QStringList{"--force"} + row.Arguments, QByteArray());
        // After the forced run the live release may be one a plain run would refuse, such as one
        // signed by stranger, so it is restored with --force before the next row.
        EXPECT_EQ(forced.ExitCode, 0) << forced.Output.toStdString();
        // The live release again, for the next row.
        ASSERT_EQ(RunWithInput(QStringLiteral(ORVANTO_PUBLISH), QStringList{"--force"} + live, {})
                      .ExitCode,
                  0);
    }
}

TEST(Publish, SwitchesTheServerToTheCompleteReleaseAndKeepsThePreviousOne) {
    QTemporaryDir dir;
    const QString release = dir.path() + "/release";
    const QString served = dir.path() + "/site/velmora";
    WriteRelease(release);
    // Release files only their owner can read still become files any web server can serve.
    ASSERT_TRUE(QFile::setPermissions(release + "/Velmora.exe",
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The served path is still a plain folder here, holding an earlier step's script, which the
    // catalogue must keep listing, and a file no release names any more, which must not be carried
    // over.
    Write(served + "/modifiche205.sql.7z", "the script of an earlier step");
    Write(served + "/Vecchio.dll.7z", "a file no longer released");
    const QStringList publish = {release, served, "Velmora=3.12.0", "Schema database=206"};

    const Outcome first = RunWithInput(QStringLiteral(ORVANTO_PUBLISH), publish, QByteArray());
    ASSERT_EQ(first.ExitCode, 0) << first.Output.toStdString();
    // The publisher turns the served path into a link to a release folder of its own.
    EXPECT_TRUE(QFileInfo(served).isSymLink());
    // The real folder now served, kept to check it survives the next switch.
    const QString firstRelease = QFileInfo(served).canonicalFilePath();
    QFile catalogue(served + "/update.ini");
    ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
    const QByteArray listed = catalogue.readAll();
    EXPECT_TRUE(listed.contains("modifiche205.sql.7z=")) << "older installations need step 205";
    EXPECT_TRUE(listed.contains("modifiche206.sql.7z="));
    EXPECT_FALSE(listed.contains("Vecchio.dll")) << listed.toStdString();
    // Qt permission flags are hex nibbles: 0x6644 is ReadOwner 0x4000, WriteOwner 0x2000, ReadUser
    // 0x0400, WriteUser 0x0200, ReadGroup 0x0040 and ReadOther 0x0004, i.e. mode 0644; the mask
    // 0x7777 keeps every flag, so the owner-only Velmora.exe must come out group- and
    // world-readable.
    for (const QFileInfo& file : QDir(served).entryInfoList(QDir::Files))
        EXPECT_EQ(file.permissions() & 0x7777, QFileDevice::Permissions(0x6644))
            << file.fileName().toStdString();
    EXPECT_TRUE(first.Output.contains("Velmora 3.12.0")) << first.Output.toStdString();
    EXPECT_TRUE(first.Output.contains("Pacchetti: 12,")) << first.Output.toStdString();

    // The next publication keeps the release it replaces, for transfers still running, and
    // removes the one before.
    const QStringList kept = QDir(served + ".rilasci").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // kept was read after the first switch: the new release and the plain folder it replaced, two
    // entries; after this second switch the first release stays, that plain folder goes, and the
    // count is again two.
    const Outcome second = RunWithInput(QStringLiteral(ORVANTO_PUBLISH), publish, QByteArray());
    ASSERT_EQ(second.ExitCode, 0) << second.Output.toStdString();
    const QStringList now = QDir(served + ".rilasci").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(now.size(), 2) << now.join(' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(firstRelease)) << "the release just replaced stays";
    EXPECT_NE(QFileInfo(served).canonicalFilePath(), firstRelease);
    EXPECT_EQ(kept.size(), 2) << "the first switch kept the folder it replaced";
}

// A file whose bytes the live release already packs is not packed again: its package is copied,
// so that publishing a release where a few files changed packs only those. A package on the server
// that is no longer what was published is packed afresh.
TEST(Publish, AFileUnchangedSinceTheLiveReleaseIsCopiedNotPackedAgain) {
    QTemporaryDir dir;
    const QString release = dir.path() + "/release";
    const QString served = dir.path() + "/site/velmora";
    WriteRelease(release);
    // Publishes the same release folder under a given Velmora version, so between runs only the
    // version and the files changed below differ.
    const auto publish = [&](const QString& velmora) {
        return RunWithInput(QStringLiteral(ORVANTO_PUBLISH),
                            {release, served, "Velmora=" + velmora, "Schema database=206"}, {});
    };
    // Extracts a package's single file to standard output with 7za, giving its bytes, or empty
    // when 7za does not finish.
    const auto content = [](const QString& package) {
        QProcess archiver;
        archiver.start("7za", {"e", "-so", "--", package});
        return archiver.waitForFinished() ? archiver.readAllStandardOutput() : QByteArray();
    };
    const Outcome first = publish("3.12.0");
    ASSERT_EQ(first.ExitCode, 0) << first.Output.toStdString();
    // The first release's own folder, reached through the link, is snapshotted before its packages
    // are altered below.
    const QString firstRelease = QFileInfo(served).canonicalFilePath();
    const QMap<QString, QByteArray> published = Snapshot(firstRelease);

    // Every file a day newer, which a package made again would record; one changed; one package
    // on the server altered, another replaced by a pipe that nobody writes to.
    const QDateTime later = QDateTime::currentDateTime().addDays(1);
    // Opening for writing lets setFileTime change the time; after this loop a package made again
    // cannot equal the published one byte for byte, which is how the checks below tell copied from
    // packed.
    for (const QFileInfo& file : QDir(release).entryInfoList(QDir::Files)) {
        QFile touched(file.filePath());
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite) &&
                    touched.setFileTime(later, QFileDevice::FileModificationTime));
    }
    // BlokCore's content changes, so its package must be made afresh.
    Write(release + "/BlokCore.dll", "Velmora 3.12.1: BlokCore.dll");
    QTemporaryDir altered;
    // BlokPlanner's published package is swapped for a valid 7z holding other bytes while its
    // release file stays the same, so only checking what the package holds shows it must be packed
    // again.
    Write(altered.filePath("BlokPlanner.dll"), "not what was published");
    ASSERT_TRUE(QFile::remove(firstRelease + "/BlokPlanner.dll.7z"));
    ASSERT_EQ(QProcess::execute("7za", {"a", "-bd", "-bso0", firstRelease + "/BlokPlanner.dll.7z",
                                        altered.filePath("BlokPlanner.dll")}),
              0);
    // BlokJobs' package becomes a fifo nobody writes to; opening it for reading in blocking mode
    // would wait for a writer until the two-minute timeout, and the test expects BlokJobs packed
    // anew instead.
    ASSERT_TRUE(QFile::remove(firstRelease + "/BlokJobs.dll.7z"));
    ASSERT_EQ(mkfifo(QFile::encodeName(firstRelease + "/BlokJobs.dll.7z").constData(), 0644), 0);

    const Outcome second = publish("3.12.1");
    ASSERT_EQ(second.ExitCode, 0) << second.Output.toStdString();
    const QString secondRelease = QFileInfo(served).canonicalFilePath();
    ASSERT_NE(secondRelease, firstRelease);
    const QMap<QString, QByteArray> republished = Snapshot(secondRelease);
    // Each package is compared with the one first published: the three handled above must differ,
    // every other one must be a byte-identical copy.
    for (const QString& package : QDir(secondRelease).entryList({"*.7z"}, QDir::Files)) {
        const QByteArray bytes = republished.value("/" + package);
        if (package == "BlokCore.dll.7z" || package == "BlokPlanner.dll.7z" ||
            package == "BlokJobs.dll.7z")
            EXPECT_NE(bytes, published.value("/" + package)) << package.toStdString();
        else
            EXPECT_EQ(bytes, published.value("/" + package)) << package.toStdString();
    }
    EXPECT_EQ(content(secondRelease + "/BlokCore.dll.7z"), "Velmora 3.12.1: BlokCore.dll");
    // BlokPlanner is packed from the release file, not from the altered package on the server.
    EXPECT_EQ(content(secondRelease + "/BlokPlanner.dll.7z"), "Velmora 3.12.0: BlokPlanner.dll");
    EXPECT_TRUE(second.Output.contains("Pacchetti: 12, "));
    EXPECT_EQ(content(secondRelease + "/BlokJobs.dll.7z"), "Velmora 3.12.0: BlokJobs.dll");
    // Of the 12 packages, BlokCore, BlokPlanner and BlokJobs are packed again, so 12 - 3 = 9 are
    // copied.
    EXPECT_TRUE(second.Output.contains("9 copiati dal rilascio pubblicato"))
        << second.Output.toStdString();
}

TEST(PublishVerify, FindsWhatWouldFailAnInstallation) {
    QTemporaryDir dir;
    // Where orvanto-publish keeps the newest signing time it knows.
    ScopedEnvironment environment;
    environment.Set("XDG_STATE_HOME", dir.path() + "/state");
    const MinisignKey maker;
    const QString release = dir.path() + "/release";
    const QString previous = dir.path() + "/3.11";
    const QString served = dir.path() + "/site/velmora";
    WriteRelease(release);
    // Previous and new Velmora.exe are the same 200000 filler bytes except five at offset 1000, so
    // with --previous there is a small delta from one to the other.
    QByteArray program(200000, '\0');
    for (qsizetype i = 0; i < program.size(); ++i)
        program[i] = static_cast<char>((i * 7919) % 251);
    Write(previous + "/Velmora.exe", program);
    program.replace(1000, 5, "3.12.");
    Write(release + "/Velmora.exe", program);
    const QString publicKey = maker.PublicKeyLine();
    const QStringList publish = {"--previous", previous, "--sign",         maker.SecretKeyFile(),
                                 release,      served,   "Velmora=3.12.0", "Schema database=206"};
    const NginxServer server(dir.path() + "/site");
    // Verification over HTTP from the nginx server serving the site folder, with the maker's
    // public key line and the previous release the delta starts from.
    const QStringList verify = {
        "--verify", server.BaseUrl() + "velmora/", "--key", publicKey, "--previous", previous};
    // Puts back a good signed release before every row, so each row spoils a freshly published
    // one; the output must announce the Velmora.exe delta each time.
    const auto republish = [&] {
        const Outcome published =
            RunWithInput(QStringLiteral(ORVANTO_PUBLISH), publish, QByteArray());
        ASSERT_EQ(published.ExitCode, 0) << published.Output.toStdString();
        ASSERT_TRUE(published.Output.contains("Delta: Velmora.exe-"))
            << published.Output.toStdString();
    };
    republish();
    // The delta's file name, the first .zst entry in the served folder, removed by the
    // missing-delta row.
    const QString delta = QDir(served).entryList({"*.zst"}).value(0);
    // The same good release is checked once over HTTP and once by its folder path, and both must
    // report no problems.
    for (const QStringList& arguments :
         {verify, QStringList{"--verify", served, "--key", publicKey, "--previous", previous}}) {
        const Outcome good = RunWithInput(QStringLiteral(ORVANTO_PUBLISH), arguments, QByteArray());
        EXPECT_EQ(good.ExitCode, 0) << good.Output.toStdString();
        EXPECT_TRUE(good.Output.contains(", 0 problemi")) << good.Output.toStdString();
    }

    const auto catalogue = [&] {
        QFile file(served + "/update.ini");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Each row spoils the served release one way; Named is a text the verifier's report must
    // contain.
    const struct {
        const char* Why;
        std::function<void()> Spoil;
        QString Named;
    } rows[] = {
        {"a tampered package",
         [&] { Write(served + "/Velmora.exe.7z", "not the published package"); },
         "Velmora.exe.7z: SHA-256"},
        {"a missing delta", [&] { QFile::remove(served + "/" + delta); },
         delta + ": non disponibile"},
        {"a signature over other bytes",
         [&] { Write(served + "/update.ini.minisig", maker.Sign(catalogue() + "\r\n")); },
         "firma del catalogo"},
        // Valid, but older than the publication: installations that took that one refuse it.
        {"a stale signature",
         [&] {
             // A signature by the right key whose trusted comment carries a timestamp older than
             // the one recorded in the state folder at the last republish, so it verifies yet must
             // still be reported.
             Write(served + "/update.ini.minisig",
                   maker.Sign(catalogue(), MinisignKey::Format::Prehashed,
                              "timestamp:1700000000\tfile:update.ini"));
         },
         "più vecchia dell'ultima nota con la stessa chiave"},
        {"a size that is not the package's",
         [&] {
             // The listed size is the package's byte count; for a size of 845 the line becomes
             // 1845, and re-signing keeps the signature valid so only the size check can catch it.
             const QByteArray size =
                 QByteArray::number(QFileInfo(served + "/Velmora.exe.7z").size());
             // Matching the whole line with its CRLF end keeps the replace from touching any other
             // line that merely starts the same way.
             const QByteArray changed = catalogue().replace("Velmora.exe.7z=" + size + "\r\n",
                                                            "Velmora.exe.7z=1" + size + "\r\n");
             Write(served + "/update.ini", changed);
             Write(served + "/update.ini.minisig", maker.Sign(changed));
         },
         "Velmora.exe.7z: dimensione elencata 1"},
        {"a missing script",
         [&] {
             // Step 207 is listed but no modifiche207.sql.7z was published; re-signed so the
             // signature is not what fails.
             const QByteArray changed =
                 catalogue().replace("Schema database=206", "Schema database=207");
             Write(served + "/update.ini", changed);
             Write(served + "/update.ini.minisig", maker.Sign(changed));
         },
         "modifiche207.sql.7z manca"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Why);
        republish();
        row.Spoil();
        MakeWorldReadable(dir.path() + "/site");
        const Outcome found = RunWithInput(QStringLiteral(ORVANTO_PUBLISH), verify, QByteArray());
        // 1 reports problems found in a published release, unlike 65 for a refused publication.
        EXPECT_EQ(found.ExitCode, 1) << found.Output.toStdString();
        EXPECT_TRUE(found.Output.contains(row.Named.toUtf8())) << found.Output.toStdString();
    }
}

TEST(Publish, AKilledPublicationLeavesAReleaseThatInstallationsCanUse) {
    QTemporaryDir dir;
    const QString release = dir.path() + "/release";
    const QString served = dir.path() + "/site/velmora";
    WriteRelease(release);
    // With before empty the publisher runs directly; otherwise before[0] runs with the rest of
    // before, then the publisher's path, then the arguments, e.g. strace ... ORVANTO_PUBLISH
    // release served Velmora=3.12.0.
    const auto publish = [&](const QString& version, const QStringList& before) {
        return RunWithInput(before.isEmpty() ? QStringLiteral(ORVANTO_PUBLISH) : before[0],
                            before.mid(1) +
                                (before.isEmpty() ? QStringList() : QStringList{ORVANTO_PUBLISH}) +
                                QStringList{release, served, "Velmora=" + version},
                            QByteArray());
    };
    // A first release, 3.11.0, so every killed attempt must leave either it or 3.12.0 served.
    ASSERT_EQ(publish("3.11.0", {}).ExitCode, 0);
    // Each attempt starts from the live release as makers had it before: a real folder, which
    // the switch trades places with, then files away.
    const auto makeLiveARealFolder = [&] {
        // Undoes the switch: the link is removed and its target renamed to the served path, so
        // each attempt again starts from a plain folder the switch must trade places with.
        const QString live = QFileInfo(served).canonicalFilePath();
        if (QFileInfo(served).isSymLink() && QFile::remove(served))
            QDir().rename(live, served);
    };
    // Every rename the publisher itself makes, the switch's among them, is in turn its last
    // (strace counts the calls of each system call apart).
    for (const QString call : {"rename", "renameat", "renameat2"}) {
        // nth counts up until a run goes through unkilled, which happens once nth exceeds the
        // calls of this kind the publisher makes; a killed run at nth 10 or more fails the test.
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE((call + " " + QString::number(nth)).toStdString());
            makeLiveARealFolder();
            // strace sends SIGKILL at the nth call of this one system call; -qq and -o /dev/null
            // keep strace's own messages out of the output.
            const Outcome killed = publish(
                "3.12.0", {"strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                           QStringLiteral("inject=%1:signal=KILL:when=%2").arg(call).arg(nth)});
            // After any kill the served catalogue must still open and name one whole release, the
            // old or the new.
            QFile catalogue(served + "/update.ini");
            ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
            const QByteArray text = catalogue.readAll();
            EXPECT_TRUE(text.contains("Velmora=3.11.0") || text.contains("Velmora=3.12.0"))
                << text.toStdString();
            // And the verifier must find that release consistent.
            const Outcome verified =
                RunWithInput(QStringLiteral(ORVANTO_PUBLISH), {"--verify", served}, QByteArray());
            EXPECT_EQ(verified.ExitCode, 0) << verified.Output.toStdString();
            if (killed.ExitCode == 0)
                break;
            ASSERT_LT(nth, 10) << killed.Output.toStdString();
        }
    }
    // A clean publication afterwards must succeed and leave just two folders under .rilasci, so
    // whatever killed runs left behind is cleared.
    ASSERT_EQ(publish("3.13.0", {}).ExitCode, 0) << "a later publication goes through";
    EXPECT_EQ(QDir(served + ".rilasci").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2)
        << "what killed publications left is gone";
}

// A disk that holds the new packages but not the new catalogue: the publication fails, the live
// release stays served whole.
TEST(Publish, AFullDiskLeavesTheLiveReleaseServed) {
    QTemporaryDir dir;
    const QString release = dir.path() + "/release";
    WriteRelease(release);
    const QStringList versions = {"Velmora=3.12.0", "Schema database=206"};
    // The pages the packages take, learnt from a publication elsewhere.
    const QString scratch = dir.path() + "/scratch/velmora";
    ASSERT_EQ(
        RunWithInput(QStringLiteral(ORVANTO_PUBLISH), QStringList{release, scratch} + versions, {})
            .ExitCode,
        0);
    // Each package rounded up to 4096-byte pages, e.g. a 5000-byte package takes (5000 + 4095) /
    // 4096 = 2 pages.
    qint64 pages = 0;
    for (const QFileInfo& package : QDir(scratch).entryInfoList({"*.7z"}, QDir::Files))
        pages += (package.size() + 4095) / 4096;
    const QString site = dir.path() + "/site";
    QDir().mkpath(site);
    // The live release (its packages and catalogue), then room for the new packages alone.
    const SmallDisk disk(site, int((2 * pages + 1) * 4));
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const QStringList publish = QStringList{release, site + "/velmora"} + versions;
    // Fills the small disk with the live release, the state the failing run must leave as it was.
    ASSERT_EQ(RunWithInput(QStringLiteral(ORVANTO_PUBLISH), publish, {}).ExitCode, 0);
    const QMap<QString, QByteArray> before = Snapshot(site);

    const Outcome full = RunWithInput(QStringLiteral(ORVANTO_PUBLISH), publish, {});

    EXPECT_NE(full.ExitCode, 0) << full.Output.toStdString();
    // The output carries the system's own error text for a full disk.
    EXPECT_TRUE(full.Output.contains("No space left on device")) << full.Output.toStdString();
    EXPECT_TRUE(Snapshot(site) == before) << "the live release changed";
}

// Another publication into the same folder is running: this one fails, saying so, and changes
// nothing.
TEST(Publish, OnePublicationAtATime) {
    QTemporaryDir dir;
    const QString release = dir.path() + "/release";
    const QString site = dir.path() + "/site";
    WriteRelease(release);
    const QStringList publish = {release, site + "/velmora", "Velmora=3.12.0"};
    ASSERT_EQ(RunWithInput(QStringLiteral(ORVANTO_PUBLISH), publish, {}).ExitCode, 0);
    const QMap<QString, QByteArray> before = Snapshot(site);
    // The lock a running publication would hold on the site folder, the served path's parent, held
    // here for the whole second run.
    const int running = ::open(QFile::encodeName(site).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(running, LOCK_EX), 0);

    const Outcome second = RunWithInput(QStringLiteral(ORVANTO_PUBLISH), publish, {});

    ::close(running);
    // Had the publisher waited on the lock it would have hung until the timeout and given -1, so
    // exit code 1 means it gave up at once.
    EXPECT_EQ(second.ExitCode, 1) << second.Output.toStdString();
    EXPECT_TRUE(second.Output.contains("un'altra pubblicazione")) << second.Output.toStdString();
    EXPECT_TRUE(Snapshot(site) == before);
}

// A release of Velmora 3.12.0 signed with the maker's key, to be published in site/velmora.
class SignedRelease : public ::testing::Test {
protected:
    void SetUp() override {
        // Where the publisher records signing times: this test's own.
        environment.Set("XDG_STATE_HOME", dir.path() + "/state");
        WriteRelease(release);
    }

    // Declared before the paths built from it, so members are constructed in this order and
    // release, site and served derive from a valid path.
    QTemporaryDir dir;
    ScopedEnvironment environment;
    const MinisignKey maker;
    const QString release = dir.path() + "/release";
    const QString site = dir.path() + "/site";
    const QString served = site + "/velmora";
    // Its first four entries, publish.mid(0, 4), are --sign, the key, the release and the served
    // path without a version, so a test can append another.
    const QStringList publish = {"--sign", maker.SecretKeyFile(), release, served,
                                 "Velmora=3.12.0"};
};

// The publisher removes the releases it made and nothing else of the releases folder; it warns of
// a secret key that others may read.
TEST_F(SignedRelease, KeepsToWhatItMadeAndWarnsOfAnExposedKey) {
    // An owner-only secret key, for which no warning may be printed.
    ASSERT_TRUE(QFile::setPermissions(maker.SecretKeyFile(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const Outcome kept = RunWithInput(QStringLiteral(ORVANTO_PUBLISH), publish, {});
    ASSERT_EQ(kept.ExitCode, 0) << kept.Output.toStdString();
    EXPECT_FALSE(kept.Output.contains("chmod 600")) << kept.Output.toStdString();
    // Two folders in the releases folder that the publisher did not make; they must survive every
    // pruning.
    Write(served + ".rilasci/appunti del produttore/note.txt", "keep me");
    Write(served + ".rilasci/20200101-prova/note.txt", "keep me too");
    // Mode 0604, owner read-write plus read for others, so each run must warn naming the key file
    // and '0604'.
    ASSERT_TRUE(QFile::setPermissions(maker.SecretKeyFile(), QFileDevice::ReadOwner |
                                                                 QFileDevice::WriteOwner |
                                                                 QFileDevice::ReadOther));

    // Three publications, more than the two releases the publisher keeps, so its own older
    // releases are pruned while the foreign folders stay.
    for (int run = 0; run < 3; ++run) {
        const Outcome published = RunWithInput(QStringLiteral(ORVANTO_PUBLISH), publish, {});
        ASSERT_EQ(published.ExitCode, 0) << published.Output.toStdString();
        EXPECT_TRUE(published.Output.contains("chiave segreta " + maker.SecretKeyFile().toUtf8()))
            << published.Output.toStdString();
        EXPECT_TRUE(published.Output.contains("0604")) << published.Output.toStdString();
    }
    EXPECT_TRUE(QFile::exists(served + ".rilasci/appunti del produttore/note.txt"));
    EXPECT_TRUE(QFile::exists(served + ".rilasci/20200101-prova/note.txt"));
    // Two foreign folders plus the two releases kept, the live one and the one it replaced: four.
    EXPECT_EQ(QDir(served + ".rilasci").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 4);
}

// --dry-run makes every check and the whole release aside and switches nothing; --help names the
// components, the exit codes and an example.
TEST_F(SignedRelease, ADryRunChecksAndBuildsButPublishesNothing) {
    // A live 3.12.0 first, so the dry runs have a release to be compared with and checked against.
    ASSERT_EQ(RunWithInput(QStringLiteral(ORVANTO_PUBLISH), publish, {}).ExitCode, 0);
    const QMap<QString, QByteArray> before = Snapshot(site);

    // The summary and the key ID are printed as in a real run, and the site must not change.
    const Outcome tried = RunWithInput(
        QStringLiteral(ORVANTO_PUBLISH),
        QStringList{"--dry-run"} + publish.mid(0, 4) + QStringList{"Velmora=3.13.0"}, {});
    EXPECT_EQ(tried.ExitCode, 0) << tried.Output.toStdString();
    EXPECT_TRUE(tried.Output.contains("Velmora 3.13.0")) << tried.Output.toStdString();
    EXPECT_TRUE(tried.Output.contains("Firmato con la chiave " + maker.KeyId().toUtf8()))
        << tried.Output.toStdString();
    EXPECT_TRUE(tried.Output.contains("nulla è stato pubblicato")) << tried.Output.toStdString();
    EXPECT_TRUE(Snapshot(site) == before);
    // 3.0.0 is lower than the live 3.12.0, so a dry run still makes the checks that refuse it.
    const Outcome refused = RunWithInput(
        QStringLiteral(ORVANTO_PUBLISH),
        QStringList{"--dry-run"} + publish.mid(0, 4) + QStringList{"Velmora=3.0.0"}, {});
    EXPECT_EQ(refused.ExitCode, 65) << refused.Output.toStdString();

    const Outcome help = RunWithInput(QStringLiteral(ORVANTO_PUBLISH), {"--help"}, {});
    EXPECT_EQ(help.ExitCode, 0);
    // Texts --help must contain: a component list, the exit codes 65 and 64, an example and the
    // options.
    for (const char* named : {"Velmora, ", "Schema database", "Firebird", "65", "64", "Esempio",
                              "--force", "--dry-run", "--next-key", "--valid-days", "--renew"})
        EXPECT_TRUE(help.Output.contains(named)) << named << "\n" << help.Output.toStdString();
}

// The verifier confines every name the server gives, as installations do, and uses no catalogue
// whose signature fails: a delta key that climbs out of its folder writes nothing outside.
TEST(PublishVerify, WritesNothingOutsideItsFolderWhateverTheServerNames) {
    QTemporaryDir dir;
    const MinisignKey maker;
    const MinisignKey stranger;
    const QString previous = dir.path() + "/3.11";
    const QString served = dir.path() + "/site/velmora";
    // Old and new contents share a long tail, so zstd builds a small patch between them.
    const QByteArray old = "the old file\n" + QByteArray(4000, 'x');
    const QByteArray fresh = "the new file\n" + QByteArray(4000, 'x');
    // The delta's key names "../NAME" from the previous release's folder and from the verifier's
    // own temporary folder, both under the system's temporary folder.
    const QString name = "orvanto-escape-" + QFileInfo(dir.path()).fileName();
    // Where '../name' lands from a folder directly inside the system's temporary folder; the test
    // expects nothing to appear there.
    const QString escaped = QDir::tempPath() + "/" + name;
    // The delta's base sits one level above previous, at dir/name, where '../name' from the
    // previous release's folder finds it.
    Write(dir.path() + "/" + name, old);
    QDir().mkpath(previous);
    Write(dir.path() + "/new", fresh);
    const QString delta = served + "/patch.zst";
    QDir().mkpath(served);
    // zstd --patch-from makes patch.zst turn the old bytes into the new.
    RunChecked("zstd", {"-q", "-f", "--patch-from=" + dir.path() + "/" + name, dir.path() + "/new",
                        "-o", delta});
    const auto sha = [](const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    };
    QFile deltaFile(delta);
    ASSERT_TRUE(deltaFile.open(QIODevice::ReadOnly));
    // A catalogue whose delta entry names '../name' with the hash of the old bytes, and whose
    // per-file hash and size sections describe the new bytes under the same name, so every check
    // that uses a name meets the climbing one.
    const QByteArray catalogue = "[VERSIONI]\r\n[SHA256]\r\npatch.zst=" + sha(deltaFile.readAll()) +
                                 "\r\n[DELTA]\r\n../" + name.toUtf8() + "@" + sha(old) +
                                 "=patch.zst\r\n[SHA256 FILE]\r\n../" + name.toUtf8() + "=" +
                                 sha(fresh) + "\r\n[DIMENSIONE FILE]\r\n../" + name.toUtf8() + "=" +
                                 QByteArray::number(fresh.size()) + "\r\n";
    Write(served + "/update.ini", catalogue);

    // The maker's valid signature must lead the verifier to reject the name itself, a stranger's
    // must be rejected before any name is used; both end with exit code 1.
    const struct {
        const char* Why;
        const MinisignKey& Signer;
        const char* Named;
    } rows[] = {
        {"a valid signature", maker, "non è un semplice nome di file"},
        {"a signature by another key", stranger, "firma del catalogo"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Why);
        Write(served + "/update.ini.minisig", row.Signer.Sign(catalogue));
        const Outcome verified = RunWithInput(
            QStringLiteral(ORVANTO_PUBLISH),
            {"--verify", served, "--key", maker.PublicKeyLine(), "--previous", previous}, {});
        EXPECT_EQ(verified.ExitCode, 1) << verified.Output.toStdString();
        EXPECT_TRUE(verified.Output.contains(row.Named)) << verified.Output.toStdString();
        // Nothing may appear at escaped; removing it anyway gives the next row a clean start.
        EXPECT_FALSE(QFile::exists(escaped)) << escaped.toStdString();
        QFile::remove(escaped);
    }
    // Without --key there is no key to check the signature with, and the report must still not say
    // the delta rebuilds.
    const Outcome unsignedCheck = RunWithInput(QStringLiteral(ORVANTO_PUBLISH),
                                               {"--verify", served, "--previous", previous}, {});
    EXPECT_FALSE(unsignedCheck.Output.contains("delta patch.zst: ricostruisce"))
        << unsignedCheck.Output.toStdString();
}

// A key changes: the catalogue signed with the current key announces the next one, which the
// publisher then takes without --force; --valid-days puts an expiry into what the signature
// covers, and --renew signs the live catalogue again, nothing else changed.
TEST_F(SignedRelease, AnnouncesTheNextKeyAndSignsWithAnExpiry) {
    const MinisignKey next;
    const MinisignKey stranger;
    // --next-key puts the next key's public line into a [FIRMA] section of the signed catalogue.
    const Outcome announced =
        RunWithInput(QStringLiteral(ORVANTO_PUBLISH),
                     QStringList{"--next-key", next.PublicKeyLine()} + publish, {});
    ASSERT_EQ(announced.ExitCode, 0) << announced.Output.toStdString();
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_TRUE(read(served + "/update.ini")
                    .contains("[FIRMA]\r\nChiave successiva=" + next.PublicKeyLine().toUtf8()));

    // Signs with the announced key and a 30-day expiry, accepted without --force because the live
    // catalogue named this key.
    const QStringList withNext = {"--sign", next.SecretKeyFile(), "--valid-days", "30", release,
                                  served,   "Velmora=3.12.0"};
    const Outcome rotated = RunWithInput(QStringLiteral(ORVANTO_PUBLISH), withNext, {});
    ASSERT_EQ(rotated.ExitCode, 0) << rotated.Output.toStdString();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Reads the number after 'scadenza:' in the signature file up to the end of its line, as
    // seconds since the epoch.
    const auto expiry = [&] {
        const QByteArray signature = read(served + "/update.ini.minisig");
        return signature.mid(signature.indexOf("scadenza:") + 9).split('\n')[0].toLongLong();
    };
    // Expected expiry: now plus 30 * 86400 = 2592000 seconds, with two minutes of slack for the
    // time the runs took.
    EXPECT_NEAR(double(expiry()), double(now + 30 * 86400), 120.0);

    // Back to the first key: it announced this one, not the other way round.
    const Outcome back = RunWithInput(QStringLiteral(ORVANTO_PUBLISH), publish, {});
    // The first key is refused now, since the live catalogue, signed by next, does not announce
    // it.
    EXPECT_EQ(back.ExitCode, 65) << back.Output.toStdString();
    EXPECT_TRUE(back.Output.contains(maker.KeyId().toUtf8())) << back.Output.toStdString();

    const QByteArray catalogue = read(served + "/update.ini");
    const QByteArray signature = read(served + "/update.ini.minisig");
    // --renew takes only the served path and signs the catalogue already live, with a new expiry.
    const Outcome renewed =
        RunWithInput(QStringLiteral(ORVANTO_PUBLISH),
                     {"--renew", "--sign", next.SecretKeyFile(), "--valid-days", "60", served}, {});
    ASSERT_EQ(renewed.ExitCode, 0) << renewed.Output.toStdString();
    // Same catalogue bytes, a different signature, and an expiry of now plus 60 days.
    EXPECT_EQ(read(served + "/update.ini"), catalogue);
    EXPECT_NE(read(served + "/update.ini.minisig"), signature);
    EXPECT_NEAR(double(expiry()), double(now + 60 * 86400), 120.0);
    // The real minisign accepts the renewed signature with the next key given inline by -P.
    RunChecked("minisign", {"-V", "-P", next.PublicKeyLine(), "-m", served + "/update.ini"});

    const QByteArray renewedSignature = read(served + "/update.ini.minisig");
    // Renewing with a key the live catalogue neither is signed by nor announces is refused, and
    // the signature stays as it was.
    const Outcome foreign = RunWithInput(
        QStringLiteral(ORVANTO_PUBLISH),
        {"--renew", "--sign", stranger.SecretKeyFile(), "--valid-days", "60", served}, {});
    EXPECT_EQ(foreign.ExitCode, 65) << foreign.Output.toStdString();
    EXPECT_EQ(read(served + "/update.ini.minisig"), renewedSignature);
}

// A maker changes keys and signs with an expiry as the README shows: a real installation that
// trusts only the first key follows the rotation and retires that key, and refuses an expired
// catalogue until the maker signs it again.
TEST(PublishToInstallations, FollowTheKeyRotationAndTheExpiry) {
    DemoSite site;
    const MinisignKey next;
    // Runs the installation under faketime two days ahead; FAKETIME_DONT_FAKE_MONOTONIC=1 leaves
    // the monotonic clock real, so only wall-clock time moves.
    const QStringList twoDaysLater = {"env", "FAKETIME_DONT_FAKE_MONOTONIC=1", "faketime", "-f",
                                      "+2d"};
    site.Republish({}, {"--next-key", next.PublicKeyLine()});
    const DemoSite::Result announced = site.Run({"--check"});
    // Code 3 with the announced key, and again after the rotation and the renewal; code 4 where
    // the installation refuses the catalogue.
    EXPECT_EQ(announced.ExitCode, 3) << announced.Errors.toStdString();

    site.Republish({}, {"--sign", next.SecretKeyFile(), "--valid-days", "1"});
    const DemoSite::Result rotated = site.Run({"--check"});
    EXPECT_EQ(rotated.ExitCode, 3) << rotated.Errors.toStdString();
    // Valid for one day and checked two days later, so refused as expired.
    const DemoSite::Result expired = site.Run({"--check"}, twoDaysLater);
    EXPECT_EQ(expired.ExitCode, 4) << expired.Errors.toStdString();
    EXPECT_TRUE(expired.Errors.contains("Il catalogo degli aggiornamenti è scaduto il"))
        << expired.Errors.toStdString();

    // Renews the live catalogue for 30 days with the next key, without publishing the release
    // again.
    const Outcome renewed = RunWithInput(QStringLiteral(ORVANTO_PUBLISH),
                                         {"--renew", "--sign", next.SecretKeyFile(), "--valid-days",
                                          "30", site.Folder() + "/site/velmora"},
                                         {});
    ASSERT_EQ(renewed.ExitCode, 0) << renewed.Output.toStdString();
    MakeWorldReadable(site.Folder() + "/site");
    const DemoSite::Result renewedCheck = site.Run({"--check"}, twoDaysLater);
    EXPECT_EQ(renewedCheck.ExitCode, 3) << renewedCheck.Errors.toStdString();

    // The first key again: this installation has retired it.
    site.Republish();
    const DemoSite::Result retired = site.Run({"--check"});
    EXPECT_EQ(retired.ExitCode, 4) << retired.Errors.toStdString();
    EXPECT_TRUE(retired.Errors.contains("che questa installazione ha ritirato"))
        << retired.Errors.toStdString();
}
