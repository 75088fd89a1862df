/*
 * Builds a throwaway demo installation for end-to-end tests. A template is made once per process,
 * or taken from ORVANTO_DEMO_TEMPLATE. Each DemoSite copies the template into its own folder,
 * serves the copy's site folder through NginxServer, and rewrites the update address and database
 * paths to point at the copy. Methods then republish releases with the publisher, plant scripts,
 * tamper with packages, and read or write program files. Run, Start and Shell launch child
 * processes with the site's environment, optionally under a wrapper such as strace.
 */
#include "support/demosite.h"

#include "support/firebirdfixture.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <stdexcept>

namespace {

// These are the versions passed to the publisher; Republish adds any component that the changed
// versions do not mention.
const QStringList DemoVersions = {"Orvanto=1.7.1",     "Velmora=3.12.0",    "7za=26.0.0.0",
                                  "Dbexpress=6.2.5.0", "Mappe=1.0.2210.55", "Schema database=206"};

QProcessEnvironment ToolEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Every child process gets the embedded Firebird lock folder, and no display variables or Qt
    // platform setting.
    environment.insert("FIREBIRD_LOCK", EmbeddedLockFolder());
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    return environment;
}

QString RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(ToolEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits up to 300000 ms, five minutes. A timeout or a nonzero exit throws with the merged
    // output; otherwise the output is returned.
    if (!process.waitForFinished(300000) || process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() +
                                 " failed: " + process.readAll().toStdString());
    return QString::fromLocal8Bit(process.readAll());
}

// The demo as scripts/make-demo-site makes it with the address ORVANTO_DEMO_TEMPLATE_URL, which
// each copy replaces with its own server's: the one that CTest's fixture made for the whole run,
// named by ORVANTO_DEMO_TEMPLATE, else one made at the first site of this process. Publishing the
// release packs some thirty files: that takes seconds, a copy a fraction of one.
QString DemoTemplate() {
    // The static lambda runs once per process. A shared template named in the environment is used
    // as it is, and no script runs. The static QTemporaryDir lasts until the process exits.
    static const QString made = [] {
        const QString shared = qEnvironmentVariable("ORVANTO_DEMO_TEMPLATE");
        if (!shared.isEmpty())
            return shared;
        static QTemporaryDir folder;
        if (!folder.isValid())
            throw std::runtime_error("cannot create a folder for the demo template");
        RunTool("bash", {QStringLiteral(ORVANTO_SOURCE_DIR "/scripts/make-demo-site"),
                         folder.path(), QStringLiteral(ORVANTO_DEMO_TEMPLATE_URL),
                         QStringLiteral(ORVANTO_EXECUTABLE), QStringLiteral(ORVANTO_PUBLISH)});
        return folder.path();
    }();
    return made;
}

// Replaces every occurrence of a text in a file.
void ReplaceInFile(const QString& path, const QString& from, const QString& to) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QByteArray content = file.readAll();
    file.close();
    // Replaces every occurrence, as UTF-8 bytes, so non-ASCII text is matched exactly.
    content.replace(from.toUtf8(), to.toUtf8());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

DemoSite::DemoSite() {
    const QString demo = DemoTemplate();
    // Copying "/." takes the template's contents, hidden entries included, and cp -a keeps modes.
    // The site folder's own permissions are then set to the template's.
    RunTool("cp", {"-a", demo + "/.", Dir.path()});
    QFile::setPermissions(Dir.path(), QFile::permissions(demo));
    Server = std::make_unique<NginxServer>(Dir.path() + "/site");
    // The settings point at the template's placeholder address; databases.conf names paths under
    // the template folder, and both are pointed at this copy.
    ReplaceInFile(ProgramFolder() + "velmora.ini", QStringLiteral(ORVANTO_DEMO_TEMPLATE_URL),
                  RemoteUrl());
    ReplaceInFile(ProgramFolder() + "databases.conf", demo, Dir.path());
}

void DemoSite::Republish(const QStringList& changedVersions, const QStringList& options) const {
    QStringList versions = changedVersions;
    for (const QString& version : DemoVersions) {
        // The prefix is the part before '=' with '=' kept. If the changed versions hold
        // "Velmora=3.13.0", the default Velmora entry is skipped and the other five are appended.
        const QString component = version.section('=', 0, 0) + '=';
        if (std::none_of(versions.begin(), versions.end(),
                         [&](const QString& v) { return v.startsWith(component); }))
            versions.append(version);
    }
    // Tests publish on purpose what the publisher refuses without --force (an updater that
    // cannot run, a version going back), to see what installations make of it.
    RunTool(QStringLiteral(ORVANTO_PUBLISH),
            QStringList{"--force", "--sign", Dir.path() + "/chiave/minisign.key"} + options +
                QStringList{ReleaseFolder(), Dir.path() + "/site/velmora"} + versions);
    MakeWorldReadable(Dir.path() + "/site");
}

void DemoSite::PublishFailingScript() const {
    // The ALTER and its COMMIT come before the INSERT, so the script stops after part of it has
    // committed.
    PublishScript(206, "ALTER TABLE CLIENTI ADD CITTA VARCHAR(60);\nCOMMIT;\n"
                       "INSERT INTO NON_ESISTE VALUES (1);\nCOMMIT;\n");
}

void DemoSite::PublishScript(long long step, const QByteArray& text,
                             const QStringList& changedVersions) const {
    // For step 206 this writes modifiche206.sql into the release folder. The republish then sets
    // the schema step to 206, unless changedVersions already names one.
    QFile script(ReleaseFolder() + QStringLiteral("modifiche%1.sql").arg(step));
    if (!script.open(QIODevice::WriteOnly) || script.write(text) != text.size())
        throw std::runtime_error("cannot write " + script.fileName().toStdString());
    script.close();
    Republish(changedVersions + QStringList{"Schema database=" + QString::number(step)});
}

void DemoSite::ServeFrom(const QString& baseUrl) const {
    // Points the settings at another base URL, with "velmora/" appended to match the folder the
    // publisher writes under the site.
    ReplaceInFile(ProgramFolder() + "velmora.ini", RemoteUrl(), baseUrl + "velmora/");
}

void DemoSite::TamperWithPackage(const QString& fileName) const {
    QTemporaryDir work;
    QFile file(work.path() + "/" + fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write("not what was published\n") < 0)
        throw std::runtime_error("cannot write the tampered file");
    file.close();
    // Replaces the published package with a 7z archive of a file under the same name holding other
    // content.
    const QString package = Dir.path() + "/site/velmora/" + fileName + ".7z";
    QFile::remove(package);
    RunTool("7za", {"a", package, file.fileName()});
    MakeWorldReadable(Dir.path() + "/site");
}

QByteArray DemoSite::Read(const QString& relativeToProgramFolder) const {
    QFile file(ProgramFolder() + relativeToProgramFolder);
    // An unreadable or missing file reads as empty, which cannot be told apart from an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void DemoSite::Write(const QString& relativeToProgramFolder, const QByteArray& content) const {
    QFile file(ProgramFolder() + relativeToProgramFolder);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + file.fileName().toStdString());
}

DemoSite::Result DemoSite::Run(const QStringList& arguments, const QStringList& wrapper) const {
    // The wrapper's words come before the updater's path, for example strace with its options.
    return Execute(wrapper + QStringList{ProgramFolder() + "Orvanto"} + arguments);
}

DemoSite::Result DemoSite::Shell(const QString& commandLine) const {
    return Execute({"sh", "-c", commandLine});
}

QProcessEnvironment DemoSite::RunEnvironment() const {
    QProcessEnvironment environment = ToolEnvironment();
    // Entries in Environment override variables of the same name in the tool environment.
    for (auto variable = Environment.begin(); variable != Environment.end(); ++variable)
        environment.insert(variable.key(), variable.value());
    return environment;
}

std::unique_ptr<QProcess> DemoSite::Start(const QStringList& arguments,
                                          const QStringList& wrapper) const {
    return Launch(wrapper + QStringList{ProgramFolder() + "Orvanto"} + arguments);
}

std::unique_ptr<QProcess> DemoSite::Launch(const QStringList& command) const {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(RunEnvironment());
    // The first word is the program and the rest are its arguments. It throws if the process does
    // not start.
    process->start(command.first(), command.mid(1));
    if (!process->waitForStarted())
        throw std::runtime_error("cannot start " + command.first().toStdString());
    return process;
}

DemoSite::Result DemoSite::Finish(QProcess& process) {
    if (!process.waitForFinished(300000))
        throw std::runtime_error(process.program().toStdString() + " did not end");
    Result result;
    // A crash gives -1 instead of the exit code.
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Output = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.Errors = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

DemoSite::Result DemoSite::Execute(const QStringList& command) const {
    const std::unique_ptr<QProcess> process = Launch(command);
    // The id is read before Finish, because QProcess reports 0 once the process has ended.
    const qint64 id = process->processId();
    Result result = Finish(*process);
    result.ProcessId = id;
    return result;
}

QStringList DemoSite::RenamesDuring(const QStringList& arguments,
                                    const QStringList& straceOptions) const {
    QTemporaryDir folder;
    const QString trace = folder.filePath("trace");
    // strace quietly writes only rename calls to the trace file. Extra options go after these and
    // before the updater's command.
    Run(arguments, QStringList{"strace", "-qq", "-o", trace, "-e", "trace=rename"} + straceOptions);
    QFile file(trace);
    // With no trace file, the result is an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList renames;
    // Each matching line becomes "old|new"; other lines in the trace are skipped.
    static const QRegularExpression call(R"re(^rename\("([^"]*)", "([^"]*)"\))re");
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        const QRegularExpressionMatch match = call.match(line);
        if (match.hasMatch())
            renames.append(match.captured(1) + '|' + match.captured(2));
    }
    return renames;
}
