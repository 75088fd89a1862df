/*
 * Turns the program's argument list into a CommandLine value, and holds the help text.
 * ParseCommandLine first asks NamesACommand whether any argument is a command, help or the
 * version. If none is, it returns a window line whose only setting is the verbose flag. Otherwise
 * a QCommandLineParser reads the whole line, and the result is checked in a fixed order: parse
 * errors, help, version, stray arguments, more than one command, a missing value, then options
 * given with the wrong command. Each failed check returns at once through Refused, so the first
 * problem found is the one reported.
 */
#include "app/commandline.h"

#include "app/workflow.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

// Printed as it stands by --help. The exit codes it lists are those of the ExitCode constants (0,
// 1, 2, 3, 4, 5 and 64), so a change to one must be made in both places.
const QString Usage = QStringLiteral(
    "Uso: Orvanto [comando] [opzioni]\n"
    "Senza comando apre la finestra di Orvanto. Comandi e opzioni valgono in qualsiasi ordine,\n"
    "un comando alla volta.\n"
    "\n"
    "  --check [--show-all]    analizza l'installazione e controlla gli aggiornamenti; stampa il\n"
    "                          registro dell'analisi e una riga per componente (componente,\n"
    "                          installato, disponibile, dimensione in KB, 1 se proposto), "
    "separati\n"
    "                          da tabulazioni. Uscita 0: nessun aggiornamento; 3: aggiornamenti\n"
    "                          proposti; 4: controllo fallito.\n"
    "  --update [--show-all]   controlla e installa gli aggiornamenti proposti. Uscita 0: "
    "riuscito;\n"
    "                          4: non riuscito, con il messaggio e il motivo sullo standard "
    "error.\n"
    "                          Su un terminale una riga mostra l'avanzamento del download e\n"
    "                          dell'aggiornamento.\n"
    "  --list-backups          elenca le copie di sicurezza (archivio, data), separate da "
    "tabulazioni.\n"
    "  --restore NOME [--yes]  ripristina la copia di sicurezza NOME; senza --yes la domanda di\n"
    "                          conferma riceve la risposta predefinita (No). Uscita 0: "
    "ripristinata;\n"
    "                          5: non confermata; 4: archivio non trovato.\n"
    "  --quiet                 con i comandi qui sopra mostra soltanto i risultati, i messaggi e\n"
    "                          gli errori.\n"
    "  --json                  con --check, --update o --list-backups: sullo standard output un\n"
    "                          solo oggetto JSON al posto del testo (stessi codici di uscita).\n"
    "  --fileversion FILE      stampa la versione (FileVersion) di un file eseguibile Windows.\n"
    "  --version               stampa la versione di Orvanto ed esce (0).\n"
    "  -h, --help              mostra questo aiuto.\n"
    "\n"
    "Altre uscite: 1 se Orvanto è già in esecuzione dalla stessa cartella, 2 se manca "
    "velmora.ini\n"
    "(o, senza comando, non c'è uno schermo per la finestra), 64 se la riga di comando è "
    "sbagliata.\n");

// Every refusal goes through here. Only What and Error are set; the other fields keep their
// defaults, so the caller must read nothing but Error from a refused line.
CommandLine Refused(const QString& error) {
    CommandLine line;
    line.What = CommandLine::Command::UsageError;
    line.Error = error;
    return line;
}

// The parser reports names without their dashes. A one-letter name gets one dash and any other
// name gets two: "h" gives "-h", "foo" gives "--foo".
QString Dashed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// What a value option wants, as the usage error says it.
QString MissingValue(const QString& option) {
    // Called only with "--restore" or "--fileversion", so any other text gets the --fileversion
    // wording.
    return option == QStringLiteral("--restore")
               ? QStringLiteral("--restore vuole il nome dell'archivio")
               : QStringLiteral("--fileversion vuole il percorso del file");
}

// Whether the line names a command, help or the version: only such a line is read as options.
// Without one Orvanto opens its window and leaves the other arguments alone (Velmora may start it
// with arguments of its own).
bool NamesACommand(const QStringList& arguments) {
    // Static, so the pattern is compiled once. The anchors make it match whole arguments only:
    // "--check", "-check", "--restore=x" and "-h" match, while "/check", "-hx" and "--checkx" do
    // not.
    static const QRegularExpression command(
        QStringLiteral("^(--?(check|update|list-backups|restore|fileversion|version|help)(=.*)?|"
                       "-h)$"));
    for (const QString& argument : arguments) {
        if (command.match(argument).hasMatch())
            return true;
    }
    return false;
}

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    // A window line skips the parser entirely. Unknown options are therefore no error here, and
    // only the verbose forms are looked for.
    if (!NamesACommand(arguments)) {
        CommandLine window;
        window.Verbose = VerboseRequested(arguments);
        return window;
    }
    QCommandLineParser parser;
    // "-check" reads as "--check"; single letters stay what they are ("-h").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption check(QStringLiteral("check"));
    const QCommandLineOption update(QStringLiteral("update"));
    const QCommandLineOption listBackups(QStringLiteral("list-backups"));
    const QCommandLineOption restore(QStringLiteral("restore"), QString(), QStringLiteral("NOME"));
    const QCommandLineOption fileVersion(QStringLiteral("fileversion"), QString(),
                                         QStringLiteral("FILE"));
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    const QCommandLineOption showAll(QStringLiteral("show-all"));
    const QCommandLineOption yes(QStringLiteral("yes"));
    const QCommandLineOption json(QStringLiteral("json"));
    // The verbose switch in the forms that look like options.
    const QCommandLineOption verbose(
        QStringList{QStringLiteral("v"), QStringLiteral("V"), QStringLiteral("verbose")});
    parser.addOptions({check, update, listBackups, restore, fileVersion, version, help, quiet,
                       showAll, yes, json, verbose});

    // The parser takes the first element as the program's name, so a name is put in front of the
    // arguments to keep the first argument from being dropped.
    if (!parser.parse(QStringList{QStringLiteral("Orvanto")} + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        // Unknown options are reported before a missing value. With "--bad --restore", for
        // example, the error names "--bad".
        if (!unknown.isEmpty()) {
            QStringList names;
            for (const QString& name : unknown)
                names.append(Dashed(name));
            return Refused(QStringLiteral("opzione sconosciuta: ") +
                           names.join(QStringLiteral(", ")));
        }
        // Otherwise a value is missing after an option that wants one, or given to one that takes
        // none; the parser's text names the option between quotes.
        const QString option = parser.errorText().section('\'', 1, 1);
        // The text between the first pair of single quotes names the option. With no quotes it is
        // empty, and the parser's own text is passed on unchanged.
        if (option == QStringLiteral("--restore") || option == QStringLiteral("--fileversion"))
            return Refused(MissingValue(option));
        if (!option.isEmpty())
            return Refused(option + QStringLiteral(" non vuole un valore"));
        return Refused(parser.errorText());
    }

    CommandLine line;
    line.Verbose = parser.isSet(verbose);
    line.Quiet = parser.isSet(quiet);
    line.ShowAll = parser.isSet(showAll);
    line.AssumeYes = parser.isSet(yes);
    line.Json = parser.isSet(json);
    // Help and the version return before the command and combination checks, so "--help --check
    // --yes" gives Help and the stray options are not refused.
    if (parser.isSet(help)) {
        line.What = CommandLine::Command::Help;
        return line;
    }
    if (parser.isSet(version)) {
        line.What = CommandLine::Command::Version;
        return line;
    }
    // Any other argument is the verbose switch ("/v", "/verbose:1") or a mistake.
    for (const QString& argument : parser.positionalArguments()) {
        // Each positional argument is tried alone. "/v" or "/verbose:1" sets Verbose, while "foo"
        // refuses the whole line.
        if (!VerboseRequested({argument}))
            return Refused(QStringLiteral("argomento inatteso: ") + argument);
        line.Verbose = true;
    }

    const QList<std::pair<QString, CommandLine::Command>> commands = {
        {QStringLiteral("check"), CommandLine::Command::Check},
        {QStringLiteral("update"), CommandLine::Command::Update},
        {QStringLiteral("list-backups"), CommandLine::Command::ListBackups},
        {QStringLiteral("restore"), CommandLine::Command::Restore},
        {QStringLiteral("fileversion"), CommandLine::Command::FileVersion},
    };
    QStringList given;
    // Every command found is collected so that the refusal can name them all. "--check --update"
    // gives "un comando alla volta: --check, --update".
    for (const QString& name : parser.optionNames()) {
        for (const auto& [command, what] : commands) {
            if (name == command) {
                given.append(Dashed(name));
                line.What = what;
            }
        }
    }
    if (given.size() > 1)
        return Refused(QStringLiteral("un comando alla volta: ") +
                       given.join(QStringLiteral(", ")));
    // A value that is an option is the value left out ("--restore --yes").
    if (line.What == CommandLine::Command::Restore ||
        line.What == CommandLine::Command::FileVersion) {
        line.Value =
            parser.value(line.What == CommandLine::Command::Restore ? restore : fileVersion);
        // The parser takes the argument after --restore as its value even when it is an option.
        // "--restore --yes" thus gives the value "--yes", which is refused as missing.
        // "--restore=" gives an empty value and is refused the same way.
        if (line.Value.isEmpty() || line.Value.startsWith('-'))
            return Refused(MissingValue(given.first()));
    }

    // The modifier options are checked only once the command is known. For example,
    // "--list-backups --show-all" is refused here.
    if (line.ShowAll && line.What != CommandLine::Command::Check &&
        line.What != CommandLine::Command::Update)
        return Refused(QStringLiteral("--show-all vale solo con --check o --update"));
    if (line.Json && line.What != CommandLine::Command::Check &&
        line.What != CommandLine::Command::Update && line.What != CommandLine::Command::ListBackups)
        return Refused(QStringLiteral("--json vale solo con --check, --update o --list-backups"));
    if (line.AssumeYes && line.What != CommandLine::Command::Restore)
        return Refused(QStringLiteral("--yes vale solo con --restore"));
    return line;
}

QString UsageText() {
    return Usage;
}
