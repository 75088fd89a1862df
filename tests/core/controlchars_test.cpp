#include "core/controlchars.h"

#include <gtest/gtest.h>

TEST(EscapeControls, ShowsWhatATerminalWouldActOnAndKeepsTheRest) {
    const struct {
        const char* What;
        QString Text;
        bool KeepLineBreaks;
        QString Shown;
    } table[] = {
        {"ordinary Italian text", QString::fromUtf8("Più è già: 3.12.0 (β)"), true,
         QString::fromUtf8("Più è già: 3.12.0 (β)")},
        {"escape sequence, bell, delete", "a\x1b[2Jb\x07\x7f", true, "a\\x1B[2Jb\\x07\\x7F"},
        {"a tab always, a line break only when not kept", "a\tb\nc", false, "a\\x09b\\x0Ac"},
        {"a line break kept", "a\nb", true, "a\nb"},
        {"the one-character CSI of C1", QString("a") + QChar(0x9B) + "31m", true, "a\\x9B31m"},
        {"marks that reorder what follows", QString("x") + QChar(0x202E) + "fdp." + QChar(0x2066),
         true, "x\\u202Efdp.\\u2066"},
    };
    // Rows are compared as std::string so that a mismatch prints readably, and What names the
    // failing row.
    for (const auto& row : table)
        EXPECT_EQ(EscapeControls(row.Text, row.KeepLineBreaks).toStdString(),
                  row.Shown.toStdString())
            << row.What;
}
