/*
 * Finds the installation's database, Firebird folder and isql command, logs each finding, and
 * fills the run's state and its InstallationInfo summary. The database path comes first from the
 * program folder's alias file, then from the first .fdb file in the program folder, then from an
 * alias file in the Firebird folder. Whether the installation is embedded is read from the
 * connection's database name. A root run first logs warnings about folders that every user may
 * write.
 */
#include "environment/analysis.h"

#include "core/workfolder.h"
#include "environment/aliasfile.h"
#include "environment/databaseconnection.h"
#include "environment/installationstate.h"
#include "environment/lowlevel.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shown in the summary in place of a folder or command that was not found.
const QString NotAvailable = QStringLiteral("N/D");

// The first "*.fdb" plain file of the folder, by name, that is not a security database.
QString FirstDatabaseIn(const QString& folder) {
    // Only plain files matching *.fdb are listed, sorted by name.
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*.fdb")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        // A name starting with "security", in any case, is skipped, so security3.fdb and test.fdb
        // give test.fdb. The result is a bare file name, not a path.
        if (!name.startsWith(QStringLiteral("security"), Qt::CaseInsensitive))
            return name;
    }
    return {};
}

// Names, for a run by root, the folders whose files it installs (the program folder, the backups)
// when every user may write them: anyone could then put in their own files, which root would
// install. Such modes are named rather than refused, as installations have them; the archives'
// SHA-256 is checked whatever the modes.
void NameFoldersEveryoneMayWrite(const QString& programFolder, const LogSink& log) {
    // Runs by other users log nothing here.
    if (::geteuid() != 0)
        return;
    for (const QString& folder :
         {programFolder,
          AddTrailingSeparator(JoinPath(programFolder, WorkFolderName + "/Backup"))}) {
        struct stat status {};
        // stat follows links, so a link's target is judged, and a missing folder is passed over.
        // The mode is shown as four octal digits, so a folder open to all is logged as 0777.
        if (::stat(QFile::encodeName(folder).constData(), &status) == 0 &&
            S_ISDIR(status.st_mode) && (status.st_mode & S_IWOTH))
            log(QStringLiteral("  Attenzione: la cartella %1 è scrivibile da tutti gli utenti "
                               "(permessi %2): chiunque potrebbe mettervi file che Orvanto "
                               "installerebbe; toglierne la scrittura agli altri (chmod o-w)")
                    .arg(folder)
                    .arg(status.st_mode & 07777, 4, 8, QChar('0')));
    }
}

} // namespace

QString FindIsqlCommand(const QString& firebirdFolder) {
    const QString binFolder =
        firebirdFolder.isEmpty() ? QString() : JoinPath(firebirdFolder, "bin/");
    QString command = JoinPath(binFolder, QStringLiteral("isql"));
    // When isql is not in the Firebird folder's bin, the PATH is searched for isql-fb and then for
    // isql.
    if (!FileExists(command)) {
        command = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
        if (command.isEmpty())
            command = QStandardPaths::findExecutable(QStringLiteral("isql"));
    }
    // Empty text means no command; a command that was found goes through QuoteIfSpaced.
    return command.isEmpty() ? QString() : QuoteIfSpaced(command);
}

void AnalyseEnvironment(InstallationState& run, const FirebirdConnection& connection,
                        const LogSink& log) {
    InstallationInfo& info = run.Info;
    log(QStringLiteral("Inizio analisi ambiente"));
    info.ApplicationPath = GetProgramFolder();
    log("Percorso applicazione " + info.ApplicationPath);
    NameFoldersEveryoneMayWrite(info.ApplicationPath, log);
    run.DatabasePath = ResolveAliasPath(info.ApplicationPath, run.DatabaseAlias, log);
    // An empty result from the program folder's alias file moves on to the search for a .fdb file
    // in the same folder.
    if (run.DatabasePath.isEmpty()) {
        log(QStringLiteral("Ricerca DB nella cartella dell'applicazione"));
        run.DatabasePath = FirstDatabaseIn(info.ApplicationPath);
        log(run.DatabasePath.isEmpty() ? QStringLiteral("  Non individuato")
                                       : "  Individuato (" + run.DatabasePath + ")");
    }
    log(QStringLiteral("Identificazione cartella Firebird"));
    const QString firebirdFolder = GetFirebirdFolder();
    log(firebirdFolder.isEmpty() ? QStringLiteral("  Non individuata")
                                 : "  Individuata (" + firebirdFolder + ")");
    // The Firebird folder's alias file is tried only when both searches in the program folder
    // found nothing.
    if (run.DatabasePath.isEmpty() && !firebirdFolder.isEmpty())
        run.DatabasePath = ResolveAliasPath(firebirdFolder, run.DatabaseAlias, log);

    log(QStringLiteral("Identificazione tipo installazione"));
    // EmbeddedState is 2 when the connection's database name has no ":" and 0 otherwise.
    info.EmbeddedState = IsEmbeddedConnection(&connection) ? 2 : 0;
    log(run.Embedded() ? QStringLiteral("  Embedded") : QStringLiteral("  Client/Server"));
    if (!run.Embedded())
        log(QStringLiteral("  Attesa massima della risposta del server: %1 secondi ([ORVANTO] "
                           "\"Attesa server\")")
                .arg(ServerWaitSeconds()));

    log(QStringLiteral("Identificazione comando ISQL"));
    run.IsqlCommand = FindIsqlCommand(firebirdFolder);
    log(run.IsqlCommand.isEmpty() ? QStringLiteral("  Non disponibile")
                                  : "  Disponibile (" + run.IsqlCommand + ")");

    // The summary shows N/D where nothing was found, except for the database position, which stays
    // empty.
    info.FirebirdDirectory = firebirdFolder.isEmpty() ? NotAvailable : firebirdFolder;
    // This may be a bare file name when it came from the .fdb search.
    info.ArchivioPos = run.DatabasePath;
    info.ComandoIsql = run.IsqlCommand.isEmpty() ? NotAvailable : run.IsqlCommand;
}
