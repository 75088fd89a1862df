#include "environment/instanceguard.h"
#include "support/nginxserver.h"
#include "support/programcopy.h"
#include "support/tempinstall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int StartupWait = 1500;
// The windows check for updates at once: on a loopback port where nothing answers.
const QByteArray LoopbackSettings = "[ORVANTO]\nRemote url=http://127.0.0.1:9/velmora/\n";
// Runs a command as the unprivileged user "nobody".
const QStringList AsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

// Starts the window once from that folder, lets it take its guard, ends it and returns the lock
// files it left in the folder's "Orvo".
QStringList LockFilesOfARun(const QString& programFolder) {
    {
        RunningProgram run(programFolder + "Orvanto", {}, true);
        if (run.WaitForExit(StartupWait))
            ADD_FAILURE() << "the first start ended: " << run.StandardError().toStdString();
    }
    QStringList files;
    for (const QString& name : QDir(programFolder + "Orvo").entryList({"*.lock"}, QDir::Files))
        files << programFolder + "Orvo/" + name;
    return files;
}

// Whether someone holds a lock on the file.
bool IsLocked(const QString& path) {
    return QProcess::execute("flock", {"-n", path, "true"}) != 0;
}

// A lock that the user "nobody" holds on a file (created when missing) until the object goes.
class LockOfAnotherUser {
public:
    explicit LockOfAnotherUser(const QString& path) {
        // flock waits for cat, which ends when its input closes with this process.
        Holder.start(AsNobody.first(), AsNobody.mid(1) + QStringList{"flock", "-o", path, "cat"});
        for (int i = 0; i < 200 && !IsLocked(path); ++i)
            QThread::msleep(25);
        if (!IsLocked(path))
            ADD_FAILURE() << "nobody could not lock " << path.toStdString();
    }

    ~LockOfAnotherUser() {
        Holder.kill();
        Holder.waitForFinished();
    }
    LockOfAnotherUser(const LockOfAnotherUser&) = delete;
    LockOfAnotherUser& operator=(const LockOfAnotherUser&) = delete;

private:
    QProcess Holder;
};

} // namespace

TEST(GuardName, DropsBackslashesAndColons) {
    EXPECT_EQ(GuardName("C:\\Programmi\\Velmora\\", "Orvanto"),
              QByteArray("CProgrammiVelmoraOrvanto"));
    EXPECT_EQ(GuardName("/opt/velmora/", "Orvanto"), QByteArray("/opt/velmora/Orvanto"));
    EXPECT_EQ(GuardName("/opt/a:b/", "Orvanto"), GuardName("/opt/ab:/", "Orvanto"));
    EXPECT_NE(GuardName("/opt/velmora/", "Orvanto"), GuardName("/opt/velmora/", "Orvanto2"));
}

TEST(SingleInstance, RefusesASecondStartFromTheSameFolderOnly) {
    TempInstallation install;
    install.WriteSettings(LoopbackSettings);
    const QString first = CopyProgramTo(install.ProgramFolder());
    auto running = std::make_unique<RunningProgram>(first, QStringList{}, true);
    ASSERT_FALSE(running->WaitForExit(StartupWait)) << running->StandardError().toStdString();

    RunningProgram second(first, {}, false);
    ASSERT_TRUE(second.WaitForExit(30000));
    EXPECT_EQ(second.ExitCode(), 1);
    EXPECT_TRUE(second.StandardError().contains(
        QString::fromUtf8("Non si possono aprire contemporaneamente più istanze di Orvanto")));

    const QString otherFolder = install.Root() + "/Altra/";
    QDir().mkpath(otherFolder);
    install.WriteFile("Altra/velmora.ini", LoopbackSettings);
    RunningProgram elsewhere(CopyProgramTo(otherFolder), {}, true);
    EXPECT_FALSE(elsewhere.WaitForExit(StartupWait)) << "a copy in another folder starts";

    // A copy under another name works on the same installation: it waits for the first.
    const QString renamedCopy = CopyProgramTo(install.ProgramFolder(), "Orvanto2");
    RunningProgram beside(renamedCopy, {"--update"}, false);
    ASSERT_TRUE(beside.WaitForExit(30000));
    EXPECT_EQ(beside.ExitCode(), 1);
    EXPECT_TRUE(beside.StandardError().contains(InstallationBusyMessage))
        << beside.StandardError().toStdString();
    running.reset();

    RunningProgram renamed(renamedCopy, {}, true);
    EXPECT_FALSE(renamed.WaitForExit(StartupWait)) << "once the first ended, the copy starts";
    RunningProgram renamedAgain(renamedCopy, {}, false);
    ASSERT_TRUE(renamedAgain.WaitForExit(30000));
    EXPECT_EQ(renamedAgain.ExitCode(), 1);
    EXPECT_TRUE(
        renamedAgain.StandardError().contains(QString::fromUtf8("più istanze di Orvanto2")));
}

TEST(SingleInstance, ALinkOrPipeAtTheLockPathIsNotFollowedAndEndsTheStartNamingIt) {
    TempInstallation install;
    install.WriteSettings(LoopbackSettings);
    const QString program = CopyProgramTo(install.ProgramFolder());
    const QStringList locks = LockFilesOfARun(install.ProgramFolder());
    ASSERT_EQ(locks.size(), 2)
        << "the guard's and the installation's lock files in its work folder";
    const QString existing = install.WriteFile("altrove/esistente", "contenuto");
    const QString missing = install.Root() + "/altrove/mancante";

    const struct {
        const char* Planted;
        bool (*Plant)(const QString& lock, const QString& target);
        QString Target;
    } rows[] = {
        {"link to a missing file",
         [](const QString& l, const QString& t) { return QFile::link(t, l); }, missing},
        {"link to an existing file",
         [](const QString& l, const QString& t) { return QFile::link(t, l); }, existing},
        {"named pipe",
         [](const QString& l, const QString&) {
             return ::mkfifo(QFile::encodeName(l).constData(), 0600) == 0;
         },
         {}},
    };
    for (const QString& lock : locks) {
        for (const auto& row : rows) {
            SCOPED_TRACE(lock.toStdString() + ": " + row.Planted);
            ASSERT_TRUE(QFile::remove(lock));
            ASSERT_TRUE(row.Plant(lock, row.Target));
            RunningProgram start(program, {"--check"}, false);
            ASSERT_TRUE(start.WaitForExit(30000)) << "the start does not hang";
            // Not another run: a work file that is not what it should be, named as the others.
            EXPECT_EQ(start.ExitCode(), 4);
            const QString error = start.StandardError();
            EXPECT_TRUE(error.contains("File di lavoro " + lock + ": è ")) << error.toStdString();
            EXPECT_TRUE(error.contains(", non un file regolare: controllarlo e rimuoverlo"))
                << error.toStdString();
        }
        // The next start makes the lock file anew.
        ASSERT_TRUE(QFile::remove(lock));
    }
    EXPECT_FALSE(QFileInfo::exists(missing)) << "the link was followed";
    EXPECT_EQ(install.ReadFile("altrove/esistente"), QByteArray("contenuto"));
}

TEST(SingleInstance, LocksAnotherUserHoldsOutsideTheInstallationDoNotBlockIt) {
    TempInstallation install;
    install.WriteSettings(LoopbackSettings);
    install.WriteFile("Altra/velmora.ini", LoopbackSettings);
    CopyProgramTo(install.ProgramFolder());
    CopyProgramTo(install.Root() + "/Altra/");
    // A temporary folder every user may write, as the system's.
    QTemporaryDir shared;
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    install.Environment().Set("TMPDIR", shared.path());
    install.Environment().Unset("XDG_RUNTIME_DIR");
    MakeWorldReadable(install.Root());

    // Whatever a run leaves in the shared folder, another user may have made first and hold;
    // so may that user hold the lock of another installation.
    QStringList held = LockFilesOfARun(install.Root() + "/Altra/");
    LockFilesOfARun(install.ProgramFolder());
    // The other installation is that user's.
    for (const QString& path : held)
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    for (const QString& name : QDir(shared.path()).entryList(QDir::Files | QDir::Hidden)) {
        ASSERT_TRUE(QFile::remove(shared.path() + "/" + name));
        held << shared.path() + "/" + name;
    }
    ASSERT_FALSE(held.isEmpty());
    std::vector<std::unique_ptr<LockOfAnotherUser>> locks;
    for (const QString& path : held)
        locks.push_back(std::make_unique<LockOfAnotherUser>(path));

    RunningProgram check(install.ProgramFolder() + "Orvanto", {"--check"}, false);
    ASSERT_TRUE(check.WaitForExit(30000));
    EXPECT_NE(check.ExitCode(), 1) << check.StandardError().toStdString();
}

TEST(SingleInstance, AUserWhoCannotWriteTheInstallationNeverTakesItsLocks) {
    TempInstallation install;
    install.WriteSettings(LoopbackSettings);
    const QString program = CopyProgramTo(install.ProgramFolder());
    MakeWorldReadable(install.Root());
    QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeGroup | QFile::ExeOther);
    const QStringList check = AsNobody.mid(1) + QStringList{program, "--check"};

    RunningProgram alone(AsNobody.first(), check, false);
    ASSERT_TRUE(alone.WaitForExit(30000));
    EXPECT_NE(alone.ExitCode(), 1) << alone.StandardError().toStdString();
    EXPECT_TRUE(alone.StandardError().contains("amministratore"))
        << "no lock file yet: the check runs and asks for an administrator";

    RunningProgram running(program, {}, true);
    ASSERT_FALSE(running.WaitForExit(StartupWait)) << running.StandardError().toStdString();
    RunningProgram second(AsNobody.first(), check, false);
    ASSERT_TRUE(second.WaitForExit(30000));
    EXPECT_NE(second.ExitCode(), 1) << "the lock files are not open to this user";
    EXPECT_TRUE(second.StandardError().contains("amministratore"))
        << second.StandardError().toStdString();
}

// Only who may change the installation may hold its locks: the lock files are the work folder
// owner's (and its group's when that group may write it), never open to other users. A lock that
// a program other than this installation's Orvanto holds (a lock file of an older version, opened
// by another user before its mode was mended) ends the run with exit 4 naming that process, for
// the administrator to see, rather than passing for a second instance.
TEST(SingleInstance, OnlyWhoMayChangeTheInstallationHoldsItsLocks) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a lock of another user needs root";
    TempInstallation install;
    install.WriteSettings(LoopbackSettings);
    const QString program = CopyProgramTo(install.ProgramFolder());
    MakeWorldReadable(install.Root());
    const QString orvo = install.ProgramFolder() + "Orvo/";
    const QString lock = orvo + "installazione.lock";
    install.WriteFile("Velmora/Orvo/installazione.lock", "");
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0644), 0);
    const auto mode = [](const QString& path) {
        struct stat status {};
        ::stat(QFile::encodeName(path).constData(), &status);
        return std::pair<mode_t, gid_t>{status.st_mode & 07777, status.st_gid};
    };
    {
        LockOfAnotherUser held(lock);
        RunningProgram check(program, {"--check"}, false);
        ASSERT_TRUE(check.WaitForExit(30000));
        EXPECT_EQ(check.ExitCode(), 4) << check.StandardError().toStdString();
        const QString told = check.StandardError();
        EXPECT_TRUE(told.contains(lock) && told.contains("flock") && told.contains("nobody"))
            << told.toStdString();
    }
    QStringList locks = QDir(orvo).entryList({"*.lock"}, QDir::Files);
    ASSERT_EQ(locks.size(), 2);
    for (const QString& name : locks)
        EXPECT_EQ(mode(orvo + name).first, mode_t(0600)) << name.toStdString();
    QProcess other;
    other.start(AsNobody.first(), AsNobody.mid(1) + QStringList{"flock", "-n", lock, "true"});
    ASSERT_TRUE(other.waitForFinished());
    EXPECT_NE(other.exitCode(), 0);
    EXPECT_TRUE(other.readAllStandardError().contains("Permission denied"));

    // A work folder its group may write: the lock files are that group's as well.
    const gid_t users = 100;
    ASSERT_EQ(::chown(QFile::encodeName(orvo).constData(), 0, users), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(orvo).constData(), 02775), 0);
    for (const QString& name : locks)
        ASSERT_TRUE(QFile::remove(orvo + name));
    RunningProgram check(program, {"--check"}, false);
    ASSERT_TRUE(check.WaitForExit(30000));
    locks = QDir(orvo).entryList({"*.lock"}, QDir::Files);
    ASSERT_EQ(locks.size(), 2);
    for (const QString& name : locks)
        EXPECT_EQ(mode(orvo + name), std::pair(mode_t(0660), users)) << name.toStdString();
}

TEST(Startup, AMissingSettingsFileFailsWithItsMessageAndCodeTwo) {
    TempInstallation install;
    RunningProgram check(CopyProgramTo(install.ProgramFolder()), {"--check"}, false);
    ASSERT_TRUE(check.WaitForExit(30000));
    EXPECT_EQ(check.ExitCode(), 2);
    EXPECT_TRUE(
        check.StandardError().contains("Costruttore classe Impostazioni: file inesistente"));
}

TEST(Startup, HelpListsTheHeadlessCommands) {
    TempInstallation install;
    RunningProgram help(CopyProgramTo(install.ProgramFolder()), {"--help"}, false);
    ASSERT_TRUE(help.WaitForExit(30000));
    EXPECT_EQ(help.ExitCode(), 0);
    const QString text = help.StandardOutput();
    for (const char* option : {"--check", "--show-all", "--update", "--list-backups", "--restore",
                               "--yes", "--fileversion"})
        EXPECT_TRUE(text.contains(option)) << option;
}

// Velmora may start Orvanto with arguments of its own: without a command the window opens
// whatever else the line holds ("-vx" switching verbose mode on), instead of a usage error.
TEST(WindowStart, ArgumentsWithoutACommandNeverKeepTheWindowShut) {
    TempInstallation install;
    install.WriteSettings(LoopbackSettings);
    const QString program = CopyProgramTo(install.ProgramFolder());
    for (const QStringList& arguments :
         {QStringList{"foo"}, QStringList{"-vx", "--quiet", "/x"}, QStringList{"--VERBOSE"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        RunningProgram window(program, arguments, true);
        EXPECT_FALSE(window.WaitForExit(StartupWait)) << window.StandardError().toStdString();
    }
}

// The window's run, too, leaves its outcome in Orvo/stato.json for monitoring agents.
TEST(WindowStart, AWindowRunLeavesItsStatus) {
    TempInstallation install;
    install.WriteSettings(LoopbackSettings);
    RunningProgram window(CopyProgramTo(install.ProgramFolder()), {}, true);
    ASSERT_FALSE(window.WaitForExit(StartupWait)) << window.StandardError().toStdString();
    window.Terminate();
    ASSERT_TRUE(window.WaitForExit(30000));
    QFile status(install.ProgramFolder() + "Orvo/stato.json");
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(status.readAll()).object();
    EXPECT_EQ(report["command"].toString(), "window");
    EXPECT_EQ(report["exit_code"].toInt(), 128 + SIGTERM);
    EXPECT_EQ(report["outcome"].toString(), "interrotto");
}
