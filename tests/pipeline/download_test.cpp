/*
 * Tests the download step, both DownloadUpdates over the ticked checklist rows and DownloadPackage
 * for one named package, against an UpdateSite whose packages are .7z archives in a served folder.
 * The fixture swaps the site's server for an nginx that writes an access log into a temporary
 * folder, and Requests counts fetches of a package by reading that log. Packages are published
 * either with the site's PublishPackage or with PublishMade, which archives whatever a lambda
 * writes into an empty folder. Results are read from the work folder (CopyFolder),
 * DownloadedCount, the progress caption, maximum and position recorded in Site.Ui, and the
 * messages shown.
 */
#include "catalogue/requiredfiles.h"
#include "pipeline/download.h"
#include "support/fileserver.h"
#include "support/nginxserver.h"
#include "support/updatesite.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// LogFolder is declared before Site, so members are destroyed in reverse order: the server inside
// Site goes away before the folder holding its access log is removed.
class DownloadTest : public ::testing::Test {
protected:
    DownloadTest() {
        // A server of our own that logs every request, so that fetches can be counted.
        Site.Server = std::make_unique<NginxServer>(
            Site.ServedFolder(),
            NginxServer::Options{false, false,
                                 "    access_log " + LogFolder.path() + "/access.log;\n"});
        // The run must be repointed at the new server's address, or its downloads would go to
        // whatever RemoteUrl the site held before.
        Site.Run.RemoteUrl = Site.Server->BaseUrl();
    }

    // Rows are ticked unless asked otherwise, so an unticked row must pass false explicitly.
    void Tick(const QString& caption, bool checked = true) {
        Site.Run.Checklist.append({caption, {}, checked});
    }

    // Joins by plain concatenation, so CopyFolder is expected to end with a separator.
    QString Work(const QString& name) const { return Site.Run.CopyFolder + name; }

    // "<missing>" lets a comparison tell an absent file apart from an empty one.
    QByteArray Read(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // How often the server was asked for a package. A last request on the same kept-open
    // connection makes sure the server has logged the ones before it.
    int Requests(const QString& package) {
        // The response body is thrown away; only the request's arrival in the log matters.
        QBuffer ignored;
        ignored.open(QIODevice::WriteOnly);
        try {
            // Whatever Get throws for the sentinel path is swallowed, since the request has
            // already been logged by then.
            Site.Http.Get(Site.Run.RemoteUrl + "sentinel", ignored);
        } catch (const std::exception&) {
        }
        // The opening quote and the trailing " HTTP/" pin the exact path. For "atlas.html.7z", a
        // line "GET /atlas.html.7z HTTP/1.1" counts, but a request for "atlas.html.7z.part" does
        // not.
        return QString::fromUtf8(Read(LogFolder.path() + "/access.log"))
            .count("\"GET /" + package + " HTTP/");
    }

    QStringList Captions() const {
        QStringList captions;
        for (const QString& event : Site.Ui.Events) {
            // The prefix "caption: " is 9 characters, so "caption: Download atlas.html" yields
            // "Download atlas.html".
            if (event.startsWith("caption: "))
                captions.append(event.mid(9));
        }
        return captions;
    }

    // A package of whatever `make` leaves in an empty folder, each entry archived as it is.
    void PublishMade(const QString& fileName, const std::function<void(const QString&)>& make) {
        // The temporary folder is deleted when the function returns, after 7za has written the
        // archive into the served folder.
        QTemporaryDir folder;
        make(folder.path() + "/");
        QProcess archiver;
        // Entries are passed by relative name from inside the folder, so the archive stores paths
        // without the temporary folder's own path. Only top-level entries are listed, and 7za
        // takes subfolders whole.
        archiver.setWorkingDirectory(folder.path());
        archiver.start("7za",
                       QStringList{"a", Site.ServedFolder() + fileName + ".7z"} +
                           QDir(folder.path())
                               .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot));
        // On failure the ASSERT returns from this void helper early, so the archive is not made
        // readable and the calling test goes on without a usable package.
        ASSERT_TRUE(archiver.waitForFinished(60000) && archiver.exitCode() == 0);
        // Makes the new archive readable by the server process.
        MakeWorldReadable(Site.ServedFolder());
    }

    QTemporaryDir LogFolder;
    UpdateSite Site;
};

// Lower-case hex. The open result is not checked, so a missing file gives the hash of no data.
QString Sha256(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

} // namespace

// DownloadedCount starts at 7 to show that the step resets it to 0 even when nothing is fetched.
// The caption is set twice, at the start and at the end.
TEST_F(DownloadTest, NoTickedRowFetchesNothing) {
    Tick(Component::Mappe, false);
    Site.Run.DownloadedCount = 7;
    EXPECT_TRUE(DownloadUpdates(Site.Steps));
    EXPECT_EQ(Site.Run.DownloadedCount, 0);
    EXPECT_EQ(Captions(), QStringList({"Download", "Download"}));
    EXPECT_TRUE(Site.Ui.DownloadVisible);
    EXPECT_TRUE(QDir(Site.Run.CopyFolder).isEmpty());
    EXPECT_TRUE(Site.Ui.Messages.isEmpty());
}

TEST_F(DownloadTest, FetchesTickedRowsInRowOrderThenListOrder) {
    Site.PublishPackage("dbexpida41.dll", "driver");
    Site.PublishPackage("atlas.html", "map");
    Site.PublishPackage("WebView2Loader.dll", "loader");
    Tick(Component::Dbexpress);
    Tick(Component::Orvanto, false);
    // Captions differing in case only fetch nothing: no Velmora package is served.
    Tick("velmora");
    Tick(Component::Mappe);
    // Mappe's row yields two packages and Dbexpress's one, which makes three fetched in all.
    ASSERT_TRUE(DownloadUpdates(Site.Steps));
    // The packages travel at once: each is named while it arrives, in whatever order.
    const QStringList captions = Captions();
    EXPECT_EQ(captions.first(), "Download");
    EXPECT_EQ(captions.last(), "Download");
    for (const char* name : {"dbexpida41.dll", "atlas.html", "WebView2Loader.dll"})
        EXPECT_TRUE(captions.contains(QString("Download ") + name)) << name;
    EXPECT_EQ(Site.Run.DownloadedCount, 3);
    // The bar ends full, measured in the bytes of all three packages.
    qint64 packageBytes = 0;
    for (const char* name : {"dbexpida41.dll", "atlas.html", "WebView2Loader.dll"})
        packageBytes += QFileInfo(Site.ServedFolder() + name + ".7z").size();
    EXPECT_EQ(Site.Ui.DownloadMaximum, packageBytes);
    EXPECT_EQ(Site.Ui.DownloadPosition, packageBytes);
    EXPECT_EQ(Read(Work("dbexpida41.dll")), "driver");
    EXPECT_EQ(Read(Work("atlas.html")), "map");
    EXPECT_EQ(Read(Work("WebView2Loader.dll")), "loader");
    // Hidden is included so that a leftover temporary file starting with a dot would also be
    // counted.
    EXPECT_EQ(QDir(Site.Run.CopyFolder).entryList(QDir::Files | QDir::Hidden).size(), 3)
        << "no package file and no temporary file is left";
    EXPECT_TRUE(Site.Ui.Messages.isEmpty());
}

// Mappe is ticked before Dbexpress, so atlas.html lands, then WebView2Loader.dll is not found on
// the server.
TEST_F(DownloadTest, AMissingSecondPackageStopsWithoutRetryOrMessage) {
    Site.PublishPackage("atlas.html", "map");
    Tick(Component::Mappe);
    Tick(Component::Dbexpress);
    EXPECT_FALSE(DownloadUpdates(Site.Steps));
    EXPECT_EQ(Read(Work("atlas.html")), "map");
    EXPECT_EQ(Site.Run.DownloadedCount, 1);
    EXPECT_EQ(Site.Ui.DownloadCaption, "Download WebView2Loader.dll");
    EXPECT_TRUE(Site.Ui.Messages.isEmpty());
    // A package that is not there is asked for once, unlike the four attempts of a package that
    // arrives but fails.
    EXPECT_EQ(Requests("WebView2Loader.dll.7z"), 1);
    // The third may have travelled beside the second, but it does not count.
    EXPECT_LE(Requests("dbexpida41.dll.7z"), 1);
}

// Each row calls DownloadPackage directly on one shared setup, and each package name is distinct,
// so every count in the log belongs to one row alone.
TEST_F(DownloadTest, APackageThatKeepsFailingIsFetchedFourTimesThenNamed) {
    Site.WriteServed("it's.dll.7z", "not an archive");
    Site.PublishPackage("Velmora.exe", "program");
    Site.Run.PackageChecksums["Velmora.exe.7z"] = QString(64, '0');
    Site.PublishPackage("atlas.html", "map");
    // A folder at the target path keeps atlas.html from being unpacked.
    QDir().mkpath(Work("atlas.html"));
    const auto write = [](const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    };
    PublishMade("BlokCore.dll", [](const QString& folder) {
        // The archive stores the symbolic link itself, not the file it points to.
        ASSERT_TRUE(QFile::link("/etc/passwd", folder + "BlokCore.dll"));
    });
    PublishMade("BlokJobs.dll", [&](const QString& folder) {
        write(folder + "a/BlokJobs.dll", "jobs");
        write(folder + "b/BlokJobs.dll", "other jobs");
    });
    PublishMade("BlokStock.dll", [&](const QString&) {});
    PublishMade("BlokPrint.dll", [&](const QString& folder) { write(folder + "other.dll", "x"); });
    // A damaged archive whose checksum the catalogue gives as it is: only the extraction's own
    // CRC check can catch it.
    Site.PublishPackage("BlokSites.dll", QByteArray(200000, 's') + QByteArray(50000, 't'));
    {
        QFile damaged(Site.ServedFolder() + "BlokSites.dll.7z");
        ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
        QByteArray bytes = damaged.readAll();
        bytes[40] = static_cast<char>(bytes[40] ^ 0x55);
        ASSERT_TRUE(damaged.seek(0) && damaged.write(bytes) == bytes.size());
        Site.Run.PackageChecksums["BlokSites.dll.7z"] =
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }
    // A sound package that is not as large as the catalogue says.
    Site.PublishPackage("BlokBroker.dll", "broker");
    // One byte more than the real archive, so a sound package still fails the size comparison.
    Site.Run.ListedSizes["BlokBroker.dll.7z"] =
        QFileInfo(Site.ServedFolder() + "BlokBroker.dll.7z").size() + 1;
    // 20 MB of zeros pack into a few kilobytes: no real program file expands that much.
    Site.PublishPackage("BlokTrade.dll", QByteArray(20 * 1024 * 1024, '\0'));
    const struct {
        const char* Why;
        QString Name;
        QString Message;
    } table[] = {
        {"fails its archive test", "it's.dll", "Impossibile scaricare 'it''s.dll'"},
        {"has another checksum", "Velmora.exe", "Impossibile scaricare 'Velmora.exe'"},
        {"cannot be unpacked", "atlas.html", "Impossibile scaricare 'atlas.html'"},
        {"holds a symbolic link", "BlokCore.dll", "Impossibile scaricare 'BlokCore.dll'"},
        {"holds two files of the same name", "BlokJobs.dll",
         "Impossibile scaricare 'BlokJobs.dll'"},
        {"is empty", "BlokStock.dll", "Impossibile scaricare 'BlokStock.dll'"},
        {"holds another file only", "BlokPrint.dll", "Impossibile scaricare 'BlokPrint.dll'"},
        {"is damaged though its checksum matches", "BlokSites.dll",
         "Impossibile scaricare 'BlokSites.dll'"},
        {"unpacks to over a thousand times its size", "BlokTrade.dll",
         "Impossibile scaricare 'BlokTrade.dll'"},
        {"is not of the size the catalogue lists", "BlokBroker.dll",
         "Impossibile scaricare 'BlokBroker.dll'"},
    };
    for (const auto& row : table) {
        Site.Ui.Messages.clear();
        EXPECT_FALSE(DownloadPackage(Site.Steps, row.Name)) << row.Why;
        EXPECT_EQ(Site.Ui.Messages, QStringList{row.Message}) << row.Why;
        // Four requests per row: the first fetch and three more before the package is named in a
        // message.
        EXPECT_EQ(Requests(row.Name + ".7z"), 4) << row.Why;
        EXPECT_EQ(Site.Ui.DownloadCaption, "Download " + row.Name) << row.Why;
    }
    EXPECT_EQ(Site.Run.DownloadedCount, 0);
    EXPECT_FALSE(QFile::exists(Work("Velmora.exe.7z")))
        << "a package with another checksum is not kept";
    EXPECT_FALSE(QFileInfo(Work("BlokCore.dll")).isSymLink()) << "no link is unpacked";
    EXPECT_FALSE(QFile::exists(Work("extra.dll")));
    EXPECT_FALSE(QFile::exists(Work("BlokTrade.dll"))) << "refused before extraction";
    EXPECT_FALSE(QFile::exists(Work("BlokSites.dll"))) << "no damaged file is left";
}

TEST_F(DownloadTest, APackageComesOutFlatWhateverFoldersItsFilesAreStoredIn) {
    const auto write = [](const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    };
    const struct {
        const char* Shape;
        QString Name;
        std::function<void(const QString&)> Make;
        QStringList Unpacked;
    } shapes[] = {
        {"one file",
         "BlokCore.dll",
         [&](const QString& folder) { write(folder + "BlokCore.dll", "core"); },
         {"BlokCore.dll"}},
        {"a file inside a folder",
         "BlokStock.dll",
         [&](const QString& folder) { write(folder + "rel/bin/BlokStock.dll", "stock"); },
         {"BlokStock.dll"}},
        {"two files",
         "BlokJobs.dll",
         [&](const QString& folder) {
             write(folder + "BlokJobs.dll", "jobs");
             write(folder + "doc/leggimi.txt", "notes");
         },
         {"BlokJobs.dll", "leggimi.txt"}},
    };
    // All shapes share one work folder, so "rel" and "doc" are checked after each shape, not just
    // the one that stored them.
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.Shape);
        PublishMade(shape.Name, shape.Make);
        Site.Ui.Messages.clear();
        EXPECT_TRUE(DownloadPackage(Site.Steps, shape.Name));
        EXPECT_TRUE(Site.Ui.Messages.isEmpty()) << Site.Ui.Messages.join('\n').toStdString();
        for (const QString& name : shape.Unpacked)
            EXPECT_TRUE(QFileInfo(Work(name)).isFile()) << name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(Work("rel"))) << "no folder comes out";
        EXPECT_FALSE(QFileInfo::exists(Work("doc")));
    }
}

// The catalogue checksum is given in upper-case hex. The comparison must ignore letter case, and a
// single request shows no retry was triggered.
TEST_F(DownloadTest, AMatchingChecksumInAnyLetterCaseIsAccepted) {
    Site.PublishPackage("atlas.html", "map");
    Site.Run.PackageChecksums["atlas.html.7z"] =
        Sha256(Site.ServedFolder() + "atlas.html.7z").toUpper();
    Tick(Component::Mappe);
    Site.Run.RequiredFiles = {{Component::Mappe, "atlas.html", "", false}};
    EXPECT_TRUE(DownloadUpdates(Site.Steps));
    EXPECT_EQ(Read(Work("atlas.html")), "map");
    EXPECT_EQ(Requests("atlas.html.7z"), 1);
}

TEST_F(DownloadTest, AnEarlierPackageOfTheSameNameIsReplaced) {
    Site.PublishPackage("atlas.html", "old map");
    // A stale archive of the same name sits in the work folder before the download.
    QFile::copy(Site.ServedFolder() + "atlas.html.7z", Work("atlas.html.7z"));
    Site.PublishPackage("atlas.html", "new map");
    EXPECT_TRUE(DownloadPackage(Site.Steps, "atlas.html"));
    EXPECT_EQ(Read(Work("atlas.html")), "new map");
    EXPECT_FALSE(QFile::exists(Work("atlas.html.7z")));
    EXPECT_EQ(Site.Run.DownloadedCount, 1);
    // The caption returns to plain "Download" once the package is done.
    EXPECT_EQ(Site.Ui.DownloadCaption, "Download");
}

TEST_F(DownloadTest, AMissingWorkFolderIsCreated) {
    Site.PublishPackage("atlas.html", "map");
    // Removes the whole Orvo folder under the program folder, which the download must recreate.
    ASSERT_TRUE(QDir(Site.Install.ProgramFolder() + "Orvo").removeRecursively());
    Tick(Component::Mappe);
    Site.Run.RequiredFiles = {{Component::Mappe, "atlas.html", "", false}};
    EXPECT_TRUE(DownloadUpdates(Site.Steps));
    EXPECT_EQ(Read(Work("atlas.html")), "map");
}

// The rows run in order on one fixture, and the second row's removal of Orvo also clears the
// folder the first row placed.
TEST_F(DownloadTest, APackageFileThatCannotBeWrittenFailsAtOnce) {
    Site.PublishPackage("atlas.html", "map");
    Tick(Component::Mappe);
    Site.Run.RequiredFiles = {{Component::Mappe, "atlas.html", "", false}};
    const struct {
        const char* Why;
        std::function<void()> Prepare;
    } table[] = {
        {"a folder stands where the package goes",
         [&] {
             QDir().mkpath(Work("atlas.html.7z"));
         }},
        {"a file stands where the work folder goes",
         [&] {
             QDir(Site.Install.ProgramFolder() + "Orvo").removeRecursively();
             Site.Install.WriteFile("Velmora/Orvo", "a file");
         }},
    };
    for (const auto& row : table) {
        row.Prepare();
        // The log accumulates across rows, so the count taken before each row gives the difference
        // for that row alone.
        const int before = Requests("atlas.html.7z");
        EXPECT_FALSE(DownloadUpdates(Site.Steps)) << row.Why;
        EXPECT_LE(Requests("atlas.html.7z") - before, 1) << row.Why << ": no further attempt";
        EXPECT_TRUE(Site.Ui.Messages.isEmpty()) << row.Why;
        EXPECT_EQ(Site.Run.DownloadedCount, 0) << row.Why;
    }
}

// Packages may hold other files beside their own: the same extra in two packages, one left by an
// earlier update, or one named like the file of another package never blocks the download, and
// never takes the place of a package's own file.
TEST_F(DownloadTest, AnExtraFileInAPackageNeverBlocksTheDownloadNorReplacesAnotherPackagesFile) {
    // Unlike the other write helpers, this one creates no folders, so every file is written at the
    // top level of an existing folder.
    const auto write = [](const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    };
    const struct {
        QString Name;
        QByteArray Content;
        QList<QPair<QString, QByteArray>> Extras;
    } packages[] = {
        {"BlokCore.dll", "core 3.12", {{"LEGGIMI.txt", "leggimi core"}}},
        {"BlokJobs.dll", "jobs 3.12", {{"LEGGIMI.txt", "leggimi jobs"}}},
        {"BlokStock.dll", "stock 3.12", {{"BlokCore.dll", "core 3.10"}, {"note.txt", "note"}}},
    };
    for (const auto& package : packages) {
        PublishMade(package.Name, [&](const QString& folder) {
            write(folder + package.Name, package.Content);
            for (const auto& [name, content] : package.Extras)
                write(folder + name, content);
        });
    }
    QDir().mkpath(Site.Run.CopyFolder);
    // Extras already in the work folder from an earlier update must not make the unpacking fail.
    write(Work("LEGGIMI.txt"), "left by an earlier update");
    write(Work("note.txt"), "left by an earlier update");
    // BlokStock.dll comes last and carries an old "core 3.10" BlokCore.dll, which must not
    // overwrite the "core 3.12" unpacked just before.
    for (const auto& package : packages) {
        SCOPED_TRACE(package.Name.toStdString());
        Site.Ui.Messages.clear();
        EXPECT_TRUE(DownloadPackage(Site.Steps, package.Name));
        EXPECT_TRUE(Site.Ui.Messages.isEmpty()) << Site.Ui.Messages.join('\n').toStdString();
    }
    for (const auto& package : packages)
        EXPECT_EQ(Read(Work(package.Name)), package.Content) << package.Name.toStdString();
    EXPECT_EQ(Site.Run.DownloadedCount, 3);
    // Hidden folders are listed too, so a dot-named scratch folder from unpacking would fail the
    // check.
    EXPECT_EQ(QDir(Site.Run.CopyFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList())
        << "nothing is left of the unpacking but the files";
}

TEST_F(DownloadTest, ATransferBrokenPartWayIsResumedOrStartedAgain) {
    QByteArray content;
    // Random base-36 text compresses poorly, which keeps the archive large.
    for (int i = 0; i < 60000; ++i)
        content += QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    Site.PublishPackage("BlokCore.dll", content);
    const QString package = Site.ServedFolder() + "BlokCore.dll.7z";
    Site.Run.PackageChecksums["BlokCore.dll.7z"] = Sha256(package);
    const qint64 size = QFileInfo(package).size();
    // The archive must exceed 300000 bytes so that the break at 100000 falls well inside the
    // transfer.
    ASSERT_GT(size, 300000);
    const struct {
        const char* Why;
        // The expected logs show a first full GET answered 200, then a request from byte 100000:
        // answered 206 with the rest, or 200 with the whole package, in which case the download
        // must start over from zero.
        FileServer::Options Server;
        QStringList Requests;
    } table[] = {
        {"a server that serves ranges sends the rest",
         {0, 0, 100000, false},
         {"GET /BlokCore.dll.7z - 200", "GET /BlokCore.dll.7z bytes=100000- 206"}},
        {"a server that ignores ranges sends the whole package again",
         {0, 0, 100000, true},
         {"GET /BlokCore.dll.7z - 200", "GET /BlokCore.dll.7z bytes=100000- 200"}},
    };
    for (const auto& row : table) {
        // Each row gets its own FileServer, and RemoteUrl is moved to it, so the nginx server is
        // not used here.
        const FileServer server(Site.ServedFolder(), row.Server);
        Site.Run.RemoteUrl = server.BaseUrl();
        // Removing the previous row's unpacked file makes each row prove that its own download
        // produced it.
        QFile::remove(Work("BlokCore.dll"));
        Site.Ui.Messages.clear();
        EXPECT_TRUE(DownloadPackage(Site.Steps, "BlokCore.dll")) << row.Why;
        EXPECT_EQ(server.Requests(), row.Requests) << row.Why;
        EXPECT_EQ(Read(Work("BlokCore.dll")), content) << row.Why;
        EXPECT_TRUE(Site.Ui.Messages.isEmpty()) << row.Why;
        // The partial-transfer file, named after the package with ".part" appended, must not be
        // left behind.
        EXPECT_FALSE(QFile::exists(Work("BlokCore.dll.7z.part"))) << row.Why;
    }
}
