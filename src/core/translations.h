#pragma once

// Loads Qt's own Italian texts into the application, once: the buttons of message boxes ("Sì",
// "Annulla"), the right-click menus of text fields and the log ("Copia", "Seleziona tutto"), the
// help of a command line.
// They come from Qt's translations (qtbase_it.qm, Debian package qt6-translations-l10n); false
// when those are not installed, and Qt's English texts stay.
bool UseItalianTranslations();
