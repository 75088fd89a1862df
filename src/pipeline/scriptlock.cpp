#include "pipeline/scriptlock.h"

#include "catalogue/versioni.h"
#include "core/error.h"
#include "environment/lowlevel.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSysInfo>

namespace {

const QString LockTable = QStringLiteral("ORVANTO_AGGIORNAMENTO");
// Row 1 is the lock, row 2 the last backup of earlier versions, row 3 a step left half applied;
// from this one on, one row per backup made on the server.
constexpr int FirstBackupRow = 10;

// Firebird names the transaction that a lock wait was for, in the text of a lock conflict.
const QRegularExpression
    ConcurrentTransaction(QStringLiteral("concurrent transaction number is (\\d+)"));

bool IsLockConflict(const QString& errorText) {
    return errorText.contains(ConcurrentTransaction) ||
           errorText.contains(QStringLiteral("lock time-out")) ||
           errorText.contains(QStringLiteral("deadlock"));
}

// The session variable that announces a script session, with the workstation and the step.
const QString ScriptSessionVariable = QStringLiteral("ORVANTO_SCRIPT");

} // namespace

const QString LockLostBeforeScript = QStringLiteral("Blocco sul database perso prima dello script");

QString ThisWorkstation() {
    return QSysInfo::machineHostName() + " (" + GetProgramFolder() + ")";
}

ScriptLock::ScriptLock(const QString& database, int waitSeconds) {
    Connection.SetDatabase(database);
    EnsureTable();
    const QDeadlineTimer deadline(qint64(qMax(1, waitSeconds)) * 1000);
    const QString take =
        "UPDATE " + LockTable +
        " SET POSTAZIONE = POSTAZIONE WHERE ID = 1 RETURNING "
        "COALESCE(POSTAZIONE || ' il ' || "
        "SUBSTRING(CAST(QUANDO AS VARCHAR(24)) FROM 1 FOR 19) || ', passo ' || PASSO, '') "
        "AS ULTIMA";
    for (;;) {
        // Firebird waits whole seconds; the first wait is the whole time.
        const int remaining = int((deadline.remainingTime() + 999) / 1000);
        try {
            Connection.BeginTransaction(remaining);
            Last = Connection.QueryText(take, QStringLiteral("ULTIMA")).value_or(QString());
            Transaction = Connection
                              .QueryText(QStringLiteral("SELECT CURRENT_TRANSACTION AS T FROM "
                                                        "RDB$DATABASE"),
                                         QStringLiteral("T"))
                              .value_or(QString());
            return;
        } catch (const OrvantoError& error) {
            Connection.Rollback();
            // A holder that committed or rolled back makes the wait end early with a conflict:
            // the row is free now, and the next try takes it.
            if (!IsLockConflict(error.Message()))
                throw;
            if (deadline.hasExpired()) {
                const QString holder = Holder(error.Message());
                throw OrvantoError(
                    QStringLiteral("Un'altra postazione sta aggiornando il database da più di %1 "
                                   "s%2; riprovare più tardi.")
                        .arg(waitSeconds)
                        .arg(holder.isEmpty() ? QString() : " (" + holder + ")"));
            }
        }
    }
}

void ScriptLock::EnsureTable() {
    const QString exists =
        "SELECT COUNT(*) AS N FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + LockTable + "'";
    const QString hasRows = "SELECT COUNT(*) AS N FROM " + LockTable + " WHERE ID IN (1, 2)";
    // Two workstations may create it at once: the one that loses finds it made by the other.
    try {
        if (Connection.QueryText(exists, QStringLiteral("N")) == QStringLiteral("0"))
            Connection.Execute("CREATE TABLE " + LockTable +
                               " (ID INTEGER NOT NULL PRIMARY KEY, POSTAZIONE VARCHAR(250), "
                               "PASSO VARCHAR(40), QUANDO TIMESTAMP, COPIA VARCHAR(1000))");
    } catch (const OrvantoError&) {
        if (Connection.QueryText(exists, QStringLiteral("N")) == QStringLiteral("0"))
            throw;
    }
    try {
        if (Connection.QueryText(hasRows, QStringLiteral("N")) != QStringLiteral("2"))
            Connection.Execute("INSERT INTO " + LockTable +
                               " (ID) SELECT 1 FROM RDB$DATABASE "
                               "WHERE NOT EXISTS (SELECT 1 FROM " +
                               LockTable +
                               " WHERE ID = 1) UNION ALL SELECT 2 FROM RDB$DATABASE WHERE NOT "
                               "EXISTS (SELECT 1 FROM " +
                               LockTable + " WHERE ID = 2)");
    } catch (const OrvantoError&) {
        if (Connection.QueryText(hasRows, QStringLiteral("N")) != QStringLiteral("2"))
            throw;
    }
}

bool ScriptLock::Held() {
    try {
        Connection.QueryText(QStringLiteral("SELECT 1 AS X FROM RDB$DATABASE"),
                             QStringLiteral("X"));
        return true;
    } catch (const OrvantoError&) {
        return false;
    }
}

QString ScriptLock::ScriptOfAnother() {
    // A connection of its own, a transaction for each look: the server's monitoring tables are
    // read afresh.
    FirebirdConnection monitor;
    monitor.SetDatabase(Connection.Database());
    return monitor
        .QueryText("SELECT COALESCE(MAX(MON$VARIABLE_VALUE), '') AS CHI FROM "
                   "MON$CONTEXT_VARIABLES WHERE MON$VARIABLE_NAME = " +
                       QuoteSingle(ScriptSessionVariable) +
                       " AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION",
                   QStringLiteral("CHI"))
        .value_or(QString());
}

QString ScriptLock::ScriptSessionGuard(const QString& step) const {
    bool number = false;
    Transaction.toLongLong(&number);
    // The server keeps at most 255 bytes of a session variable's value.
    QString session = ThisWorkstation() + ", passo " + step;
    while (session.toUtf8().size() > 250)
        session.chop(1);
    // A transaction of its own, committed: the script begins with a fresh one.
    return "SET TERM ^ ;\n"
           "EXECUTE BLOCK AS DECLARE X INTEGER; BEGIN\n"
           "  X = RDB$SET_CONTEXT('USER_SESSION', " +
           QuoteSingle(ScriptSessionVariable) + ", " + QuoteSingle(session) +
           ");\n"
           "  IF (NOT EXISTS (SELECT 1 FROM MON$TRANSACTIONS WHERE MON$TRANSACTION_ID = " +
           (number ? Transaction : QStringLiteral("-1")) +
           ")) THEN\n"
           "    X = CAST(" +
           QuoteSingle(LockLostBeforeScript) +
           " AS INTEGER);\n"
           "END^\n"
           "SET TERM ; ^\n"
           "COMMIT;\n";
}

QString ScriptLock::SchemaStep() {
    return Connection.QueryText(SchemaVersionStatement, QStringLiteral("VER"))
        .value_or(QString())
        .trimmed();
}

QString ScriptLock::DatabaseFile() {
    return Connection
        .QueryText(QStringLiteral("SELECT MON$DATABASE_NAME AS F FROM MON$DATABASE"),
                   QStringLiteral("F"))
        .value_or(QString())
        .trimmed();
}

QString ScriptLock::Holder(const QString& errorText) {
    const QRegularExpressionMatch match = ConcurrentTransaction.match(errorText);
    if (!match.hasMatch())
        return {};
    try {
        // A transaction of its own, so that the server's monitoring tables are read afresh.
        FirebirdConnection monitor;
        monitor.SetDatabase(Connection.Database());
        return monitor
            .QueryText("SELECT 'utente ' || TRIM(A.MON$USER) || ', indirizzo ' || "
                       "COALESCE(A.MON$REMOTE_ADDRESS, 'il server stesso') || ', programma ' || "
                       "COALESCE(A.MON$REMOTE_PROCESS, 'sconosciuto') AS CHI "
                       "FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A "
                       "ON A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID "
                       "WHERE T.MON$TRANSACTION_ID = " +
                           match.captured(1),
                       QStringLiteral("CHI"))
            .value_or(QString());
    } catch (const OrvantoError&) {
        return {};
    }
}

QString ScriptLock::ClaimBackupPath(const QString& path) {
    const qsizetype dot = path.lastIndexOf('.');
    const QString stem = dot > 0 ? path.left(dot) : path;
    const QString extension = dot > 0 ? path.mid(dot) : QString();
    // Every backup made under the lock is recorded (row 2 held the last one before they all
    // were): a name any row holds is taken.
    const auto taken = [this](const QString& candidate) {
        return Connection.QueryText("SELECT COUNT(*) AS N FROM " + LockTable +
                                        " WHERE COPIA = " + QuoteSingle(candidate),
                                    QStringLiteral("N")) != QStringLiteral("0");
    };
    QString claimed = path;
    for (int number = 2; taken(claimed); ++number)
        claimed = stem + "_" + QString::number(number) + extension;
    // Recorded in a transaction of its own: the lock's row stays uncommitted.
    FirebirdConnection recorder;
    recorder.SetDatabase(Connection.Database());
    recorder.Execute(
        "INSERT INTO " + LockTable + " (ID, POSTAZIONE, QUANDO, COPIA) SELECT COALESCE(MAX(ID), " +
        QString::number(FirstBackupRow - 1) + ") + 1, " + QuoteSingle(ThisWorkstation().left(250)) +
        ", CURRENT_TIMESTAMP, " + QuoteSingle(claimed.left(1000)) + " FROM " + LockTable +
        " WHERE ID >= " + QString::number(FirstBackupRow));
    return claimed;
}

QString ScriptLock::WholeBackupBefore(const QString& step) {
    return Connection
        .QueryText("SELECT COALESCE(MAX(COPIA), '') AS C FROM " + LockTable +
                       " WHERE ID = 3 AND PASSO = " + QuoteSingle(step),
                   QStringLiteral("C"))
        .value_or(QString());
}

void ScriptLock::RecordHalfApplied(const QString& step, const QString& backup) {
    if (!WholeBackupBefore(step).isEmpty())
        return;
    // In a transaction of its own, committed: the lock's row stays uncommitted.
    FirebirdConnection recorder;
    recorder.SetDatabase(Connection.Database());
    recorder.Execute("UPDATE OR INSERT INTO " + LockTable +
                     " (ID, POSTAZIONE, PASSO, QUANDO, COPIA) VALUES (3, " +
                     QuoteSingle(ThisWorkstation().left(250)) + ", " + QuoteSingle(step.left(40)) +
                     ", CURRENT_TIMESTAMP, " + QuoteSingle(backup.left(1000)) + ") MATCHING (ID)");
}

void ScriptLock::Release(const QString& step) {
    Connection.Execute(
        "UPDATE " + LockTable + " SET POSTAZIONE = " + QuoteSingle(ThisWorkstation().left(250)) +
        ", PASSO = " + QuoteSingle(step.left(40)) + ", QUANDO = CURRENT_TIMESTAMP WHERE ID = 1");
    Connection.Execute("DELETE FROM " + LockTable + " WHERE ID = 3 AND CAST(PASSO AS BIGINT) <= " +
                       QString::number(step.toLongLong()));
    Connection.Commit();
}
