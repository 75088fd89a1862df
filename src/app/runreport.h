#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct RunState;
struct BackupArchive;

// What a run did, for machines: `--json` prints it as one object on standard output and every
// run that took the installation's guard keeps the last one in "Orvo/stato.json", so that a
// monitoring agent reads the outcome without scraping text.
struct RunReport {
    // "check", "update", "list-backups", "restore" or "window".
    QString Command;
    int ExitCode = 0;
    // What the person was told on the way (messages, errors, reasons), in order.
    QStringList Messages;
    // Why the run failed: the error or the update's failure with its reasons; empty otherwise.
    QString Reason;
    // The rows the update installed, as "name" and "version"; for the update only.
    QList<QPair<QString, QString>> Installed;
};

// The outcome in words for a command's exit code ("aggiornamenti proposti", "non riuscito").
QString OutcomeOf(const QString& command, int exitCode);

// The object: command, exit_code, outcome, time (now), messages, reason, the versions the last
// check found installed ("installed_versions", absent when no check ran) and, where they apply,
// the checklist's rows ("components": name, installed, available, size_kb, proposed), what the
// update installed ("installed") and the backups ("backups": name, time, size in bytes).
QJsonObject ReportObject(const RunReport& report, const RunState& run,
                         const QList<BackupArchive>* backups = nullptr);

// Writes the object to "Orvo/stato.json" of the program folder in one step (a new file, synced,
// renamed over the old one). False, with nothing changed, when it cannot be written.
bool WriteStatusFile(const QJsonObject& report);
