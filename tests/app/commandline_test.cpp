/*
 * Table-driven tests of ParseCommandLine. Each row passes an argument list and checks the parsed
 * command, its value and the four flags. For bad input, a row checks that the command becomes
 * UsageError and that the Italian error text names the first problem. Describe turns the whole
 * parse into one string, so a wrong command also shows what else the parser produced.
 */
#include "app/commandline.h"

#include <gtest/gtest.h>

// The command line read as a whole; the real program's answers are in headless_test.cpp.

namespace {

using Command = CommandLine::Command;

// Puts every parsed field, including Error, on one line and attaches it to the check on What. A
// wrong command then shows the value, flags and error message that came with it. The enum is cast
// to int because QString::arg has no overload for it.
std::string Describe(const CommandLine& line) {
    return QString("command %1, value '%2', quiet %3, show-all %4, yes %5, verbose %6, error '%7'")
        .arg(static_cast<int>(line.What))
        .arg(line.Value)
        .arg(line.Quiet)
        .arg(line.ShowAll)
        .arg(line.AssumeYes)
        .arg(line.Verbose)
        .arg(line.Error)
        .toStdString();
}

} // namespace

// The rows pin down several rules. Any verbose spelling (/v, -V, --verbose, /verbose:1, --VERBOSE,
// -vx) sets Verbose even with no command. Without a command, unknown words and --quiet, --show-all
// and --yes are all ignored, so those flags stay false. A single dash is accepted for a command.
// --restore takes its value from the next argument or after '='. --help and --version override any
// number of other commands.
TEST(CommandLineParser, ReadsEachCommandWithItsOptionsInAnyOrder) {
    const struct {
        QStringList Arguments;
        Command What;
        QString Value;
        bool Quiet, ShowAll, AssumeYes, Verbose;
    } rows[] = {
        {{}, Command::Window, "", false, false, false, false},
        {{"/v"}, Command::Window, "", false, false, false, true},
        {{"-V"}, Command::Window, "", false, false, false, true},
        {{"--verbose"}, Command::Window, "", false, false, false, true},
        {{"/verbose:1"}, Command::Window, "", false, false, false, true},
        // Without a command the window opens: arguments of whoever started it are left alone.
        {{"foo"}, Command::Window, "", false, false, false, false},
        {{"-vx"}, Command::Window, "", false, false, false, true},
        {{"--VERBOSE"}, Command::Window, "", false, false, false, true},
        {{"--chek"}, Command::Window, "", false, false, false, false},
        {{"-x", "--quiet", "--show-all", "--yes"}, Command::Window, "", false, false, false, false},
        {{"--update", "--quiet"}, Command::Update, "", true, false, false, false},
        {{"--quiet", "--update"}, Command::Update, "", true, false, false, false},
        {{"--show-all", "--quiet", "--check"}, Command::Check, "", true, true, false, false},
        {{"-check"}, Command::Check, "", false, false, false, false},
        {{"--check", "-v"}, Command::Check, "", false, false, false, true},
        {{"--list-backups"}, Command::ListBackups, "", false, false, false, false},
        {{"--yes", "--restore", "a.7z"}, Command::Restore, "a.7z", false, false, true, false},
        {{"--restore=a.7z", "--quiet"}, Command::Restore, "a.7z", true, false, false, false},
        // A path holding "/v" is the file, not the verbose switch.
        {{"--fileversion", "/opt/velmora/7za.exe"},
         Command::FileVersion,
         "/opt/velmora/7za.exe",
         false,
         false,
         false,
         false},
        {{"--version"}, Command::Version, "", false, false, false, false},
        {{"--help"}, Command::Help, "", false, false, false, false},
        {{"-h"}, Command::Help, "", false, false, false, false},
        // Help and the version win over any other command.
        {{"--check", "--update", "--help"}, Command::Help, "", false, false, false, false},
        {{"--update", "--version"}, Command::Version, "", false, false, false, false},
    };
    // SCOPED_TRACE labels every failure inside the loop with the joined arguments, so the failing
    // row can be found among the others.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Arguments.join(' ').toStdString());
        const CommandLine line = ParseCommandLine(row.Arguments);
        EXPECT_EQ(line.What, row.What) << Describe(line);
        EXPECT_EQ(line.Value, row.Value);
        EXPECT_EQ(line.Quiet, row.Quiet);
        EXPECT_EQ(line.ShowAll, row.ShowAll);
        EXPECT_EQ(line.AssumeYes, row.AssumeYes);
        EXPECT_EQ(line.Verbose, row.Verbose);
    }
}

// Each row expects UsageError plus the exact message. Several commands are all listed in the order
// given. --yes after --restore does not count as the archive name, and an empty value after '='
// counts as missing. --show-all needs --check or --update, and --yes needs --restore.
TEST(CommandLineParser, NamesTheFirstMistakeInItalian) {
    const struct {
        QStringList Arguments;
        QString Error;
    } rows[] = {
        {{"--check", "--bogus"}, "opzione sconosciuta: --bogus"},
        {{"--check", "--update"}, "un comando alla volta: --check, --update"},
        {{"--update", "--list-backups", "--check"},
         "un comando alla volta: --update, --list-backups, --check"},
        {{"--restore"}, "--restore vuole il nome dell'archivio"},
        {{"--restore", "--yes"}, "--restore vuole il nome dell'archivio"},
        {{"--restore="}, "--restore vuole il nome dell'archivio"},
        {{"--fileversion"}, "--fileversion vuole il percorso del file"},
        {{"--check=1"}, "--check non vuole un valore"},
        {{"--check", "tutto"}, "argomento inatteso: tutto"},
        {{"--list-backups", "--show-all"}, "--show-all vale solo con --check o --update"},
        {{"--update", "--yes"}, "--yes vale solo con --restore"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Arguments.join(' ').toStdString());
        const CommandLine line = ParseCommandLine(row.Arguments);
        EXPECT_EQ(line.What, Command::UsageError) << Describe(line);
        // Comparing as std::string lets gtest print both messages readably when they differ.
        EXPECT_EQ(line.Error.toStdString(), row.Error.toStdString());
    }
}
