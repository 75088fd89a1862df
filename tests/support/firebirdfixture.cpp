#include "support/firebirdfixture.h"

#include "core/error.h"
#include "core/sanitizer.h"
#include "environment/databaseconnection.h"
#include "environment/lowlevel.h"
#include "support/loopback.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <firebird/Interface.h>
#include <gtest/gtest.h>
#include <ibase.h>
#include <map>
#include <stdexcept>

ORVANTO_LEAK_SUPPRESSIONS

namespace {

const QString ServerProgram = QStringLiteral("/usr/sbin/firebird");
// Guards against a hanging tool or server; a healthy one takes a fraction of this.
const int IsqlTimeoutMs = 120000;
const int ServerStartTimeoutMs = 30000;
// A server that takes SIGTERM ends within a fraction of a second; Firebird 3.0.11 loses the
// signal in about one start in four and then keeps running, so it is killed after this time.
const int ServerStopTimeoutMs = 3000;
const int PollIntervalMs = 50;
const int ServerStartAttempts = 3;

std::runtime_error Failure(const QString& message) {
    return std::runtime_error(message.toStdString());
}

// The lock folder of the embedded engine of this process, put in FIREBIRD_LOCK for as long as the
// process lasts. The engine reads the variable when a test first attaches a database through it;
// tests that never do so never load the engine.
class EmbeddedEngine {
public:
    EmbeddedEngine() {
        if (!LockFolder.isValid())
            throw Failure("cannot create a lock folder for the embedded Firebird engine");
        qputenv("FIREBIRD_LOCK", QFile::encodeName(LockFolder.path()));
    }
    EmbeddedEngine(const EmbeddedEngine&) = delete;
    EmbeddedEngine& operator=(const EmbeddedEngine&) = delete;
    // An engine that started (its files are in the lock folder, or those of an isql run) stops
    // before the folder goes. Asked when none started, the client would start a thread of its own
    // just to find nothing to stop.
    ~EmbeddedEngine() {
        if (!QDir(LockFolder.path()).isEmpty())
            fb_shutdown(0, fb_shutrsn_exit_called);
    }

    QString Folder() const { return LockFolder.path(); }

private:
    QTemporaryDir LockFolder;
};

const EmbeddedEngine& Engine() {
    static const EmbeddedEngine engine;
    return engine;
}

// Sets the engine's lock folder before the first test of a GoogleTest program.
class EmbeddedEngineStart : public testing::Environment {
public:
    void SetUp() override { Engine(); }
};
const testing::Environment* const EngineStart =
    testing::AddGlobalTestEnvironment(new EmbeddedEngineStart);

} // namespace

QString EmbeddedLockFolder() {
    return Engine().Folder();
}

QString RunIsql(const QString& database, const QString& script) {
    QTemporaryFile scriptFile(QDir::tempPath() + "/orvanto-isql-XXXXXX.sql");
    const QByteArray bytes = script.toUtf8();
    if (!scriptFile.open() || scriptFile.write(bytes) != bytes.size() || !scriptFile.flush())
        throw Failure("cannot write the isql script " + scriptFile.fileName());
    QStringList arguments = {"-q",        "-b",
                             "-ch",       "UTF8",
                             "-user",     DatabaseUser,
                             "-password", DatabasePassword,
                             "-i",        scriptFile.fileName()};
    if (!database.isEmpty())
        arguments << database;
    QProcess isql;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("FIREBIRD_LOCK", EmbeddedLockFolder());
    isql.setProcessEnvironment(environment);
    isql.start(IsqlProgram, arguments);
    const bool finished = isql.waitForFinished(IsqlTimeoutMs);
    if (!finished) {
        isql.kill();
        isql.waitForFinished();
    }
    const QString output = QString::fromUtf8(isql.readAllStandardOutput());
    const QString errors = QString::fromUtf8(isql.readAllStandardError());
    if (!finished || isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0 ||
        !errors.isEmpty())
        throw Failure("isql on '" + database + "' failed (exit code " +
                      QString::number(isql.exitCode()) + "): " + errors + output);
    return output;
}

namespace {

// Creates the database with isql.
void CreateWithIsql(const QString& database, const std::optional<QString>& description) {
    QString script = "CREATE DATABASE " + QuoteSingle(database) + " USER " +
                     QuoteSingle(DatabaseUser) + " PASSWORD " + QuoteSingle(DatabasePassword) +
                     " DEFAULT CHARACTER SET ISO8859_1;\n";
    if (description)
        script += "COMMENT ON DATABASE IS " + QuoteSingle(*description) + ";\n";
    script += "COMMIT;\n";
    RunIsql(QString(), script);
}

// A database made with isql once per description and test process, closed since: a copy of its
// file is the same database at a hundredth of the time.
QString TemplateDatabase(const std::optional<QString>& description) {
    static QTemporaryDir folder;
    static std::map<std::optional<QString>, QString> made;
    const auto found = made.find(description);
    if (found != made.end())
        return found->second;
    if (!folder.isValid())
        throw Failure("cannot create a folder for the template databases");
    const QString path = folder.filePath(QStringLiteral("template%1.fdb").arg(made.size()));
    CreateWithIsql(path, description);
    return made[description] = path;
}

} // namespace

QString CreateDatabase(const QString& database, const std::optional<QString>& description) {
    // Through a server ("host[/port]:/path"), as on the local disk: the server runs as this
    // user, and a copy made beside it is what the server would have made.
    const qsizetype remote = database.indexOf(QStringLiteral(":/"));
    const QString path = remote < 0 ? database : database.mid(remote + 1);
    if (QFileInfo::exists(path))
        throw Failure("cannot create the database " + database + ": the file exists");
    if (!QFile::copy(TemplateDatabase(description), path))
        throw Failure("cannot copy a database to " + path);
    return database;
}

QString QueryValue(const QString& database, const QString& select) {
    return RunIsql(database, "SET HEADING OFF;\n" + select + ";\n").trimmed();
}

QStringList QueryRow(const QString& database, const QString& select) {
    return QueryValue(database, select).split(' ', Qt::SkipEmptyParts);
}

FirebirdServer::FirebirdServer() {
    if (!Folder.isValid())
        throw Failure("cannot create a temporary folder for the Firebird server");
    PrepareRoot();
    // The port is free when chosen; a server that finds it taken by then ends, and the next try
    // takes another.
    for (int attempt = 0; attempt < ServerStartAttempts; ++attempt) {
        if (Start(FreeLoopbackPort()))
            return;
    }
    throw Failure(ServerProgram + " found no free port: " + ServerLog());
}

FirebirdServer::~FirebirdServer() {
    Stop();
}

QString FirebirdServer::Host() const {
    return QStringLiteral("localhost/%1").arg(Port);
}

QString FirebirdServer::RemoteName(const QString& path) const {
    return Host() + ':' + path;
}

void FirebirdServer::PrepareRoot() const {
    Firebird::IConfigManager* config = Firebird::fb_get_master_interface()->getConfigManager();
    const QDir systemRoot(QString::fromLocal8Bit(config->getRootDirectory()));
    const QString security =
        QString::fromLocal8Bit(config->getDirectory(Firebird::IConfigManager::DIR_SECDB)) +
        "/security3.fdb";
    const QDir root(Folder.filePath("root"));
    if (!root.mkpath(".") || !QFile::copy(security, root.filePath("security3.fdb")))
        throw Failure("cannot copy " + security + " into " + root.path());
    const auto entries = [](const QDir& folder) {
        return folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    };
    for (const QString& entry : entries(systemRoot)) {
        if (entry != "firebird.conf" && entry != "intl" &&
            !QFile::link(systemRoot.filePath(entry), root.filePath(entry)))
            throw Failure("cannot link " + systemRoot.filePath(entry) + " into " + root.path());
    }
    // The server loads no character-set module through a link (each character set is then "not
    // defined"): the module and its configuration are copied.
    const QDir systemIntl(systemRoot.filePath("intl"));
    const QDir intl(root.filePath("intl"));
    if (!intl.mkpath("."))
        throw Failure("cannot create " + intl.path());
    for (const QString& entry : entries(systemIntl)) {
        if (!QFile::copy(systemIntl.filePath(entry), intl.filePath(entry)))
            throw Failure("cannot copy " + systemIntl.filePath(entry) + " into " + intl.path());
    }
}

bool FirebirdServer::Start(quint16 port) {
    Port = port;
    const QDir root(Folder.filePath("root"));
    QFile config(root.filePath("firebird.conf"));
    const QByteArray text =
        "RemoteBindAddress = 127.0.0.1\nRemoteServicePort = " + QByteArray::number(port) +
        "\nSecurityDatabase = " + QFile::encodeName(root.filePath("security3.fdb")) + "\n";
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        config.write(text) != text.size())
        throw Failure("cannot write " + config.fileName());
    config.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("FIREBIRD", root.path());
    environment.insert("FIREBIRD_LOCK", Folder.filePath("lock"));
    Process.setProcessEnvironment(environment);
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.setStandardOutputFile(Folder.filePath("server.log"));
    Process.start(ServerProgram, {});
    if (!Process.waitForStarted())
        throw Failure("cannot start " + ServerProgram + ": " + Process.errorString());
    const QDeadlineTimer deadline(ServerStartTimeoutMs);
    while (!LoopbackPortAccepts(port)) {
        if (Process.waitForFinished(PollIntervalMs))
            return false;
        if (deadline.hasExpired()) {
            Stop();
            throw Failure(ServerProgram + " does not listen on 127.0.0.1:" + QString::number(port) +
                          ": " + ServerLog());
        }
    }
    return true;
}

QString FirebirdServer::ServerLog() const {
    QFile log(Folder.filePath("server.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

void FirebirdServer::Stop() {
    if (Process.state() == QProcess::NotRunning)
        return;
    Process.terminate();
    if (!Process.waitForFinished(ServerStopTimeoutMs)) {
        Process.kill();
        Process.waitForFinished();
    }
}
