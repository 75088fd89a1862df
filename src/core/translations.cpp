/*
 * Installs Qt's Italian base translation at most once per process and reports whether it is in
 * place.
 */
#include "core/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool UseItalianTranslations() {
    // One translator for the application's life, installed by the first window.
    static QTranslator* const installed = [] {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (!translator->load(QStringLiteral("qtbase_it"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
            !QCoreApplication::installTranslator(translator)) {
            // A translator that fails to load or install is deleted and the null result is kept,
            // so later calls never retry and keep returning false.
            delete translator;
            return static_cast<QTranslator*>(nullptr);
        }
        return translator;
    }();
    return installed != nullptr;
}
