#pragma once

#include <QString>

// The text without the characters at both ends whose code is a blank or below (blanks, tabs,
// line breaks and other control characters).
inline QString TrimControls(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text[start].unicode() <= ' ')
        ++start;
    while (end > start && text[end - 1].unicode() <= ' ')
        --end;
    return text.mid(start, end - start);
}

// The text as a terminal, the log or a tab-separated column may show it: control characters
// (tabs and escape sequences too, which a terminal would act on) and the marks that reorder what
// follows become "\xHH" or "\uHHHH"; line breaks stay with keepLineBreaks.
inline QString EscapeControls(const QString& text, bool keepLineBreaks) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        const bool reorders = code == 0x200E || code == 0x200F ||
                              (code >= 0x202A && code <= 0x202E) ||
                              (code >= 0x2066 && code <= 0x2069);
        if ((code == '\n' && keepLineBreaks) || (!control && !reorders)) {
            shown += c;
            continue;
        }
        const QString hex = QString::number(code, 16).toUpper();
        shown += control ? "\\x" + hex.rightJustified(2, '0') : "\\u" + hex.rightJustified(4, '0');
    }
    return shown;
}
