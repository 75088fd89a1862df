/*
 * Copies the built executable into a test folder and runs programs as child processes.
 * CopyProgramTo replaces any earlier file at the target and makes the copy executable.
 * RunningProgram starts its process at construction and kills it at destruction if it still runs.
 */
#include "support/programcopy.h"

#include <QFile>
#include <QProcessEnvironment>
#include <stdexcept>

QString CopyProgramTo(const QString& folder, const QString& name) {
    const QString target = folder + "/" + name;
    // QFile::copy does not overwrite an existing file, so an earlier copy is removed first.
    QFile::remove(target);
    if (!QFile::copy(QStringLiteral(ORVANTO_EXECUTABLE), target))
        throw std::runtime_error("cannot copy the program to " + target.toStdString());
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner | QFile::ExeUser);
    return target;
}

RunningProgram::RunningProgram(const QString& program, const QStringList& arguments,
                               bool withDisplay)
    : Process(std::make_unique<QProcess>()) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With the display variables removed, the program cannot reach a real display; withDisplay
    // gives it Qt's offscreen platform so that a GUI can still start.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    if (withDisplay)
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    Process->setProcessEnvironment(environment);
    Process->start(program, arguments);
    if (!Process->waitForStarted())
        throw std::runtime_error("cannot start " + program.toStdString());
}

RunningProgram::~RunningProgram() {
    // Killed rather than terminated, then waited for, so that no process outlives a test that ends
    // early.
    if (Process->state() != QProcess::NotRunning) {
        Process->kill();
        Process->waitForFinished();
    }
}

void RunningProgram::Terminate() {
    Process->terminate();
}

bool RunningProgram::WaitForExit(int milliseconds) {
    return Process->waitForFinished(milliseconds);
}

int RunningProgram::ExitCode() const {
    return Process->exitCode();
}

QString RunningProgram::StandardError() {
    // Reading drains the buffered output, so a later call returns only what arrived since.
    return QString::fromLocal8Bit(Process->readAllStandardError());
}

QString RunningProgram::StandardOutput() {
    return QString::fromLocal8Bit(Process->readAllStandardOutput());
}
