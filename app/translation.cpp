// SPDX-License-Identifier: BSD-3-Clause
// Loading the compiled-in translation for a locale.
#include "app/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool install_translation(QCoreApplication& app, const QLocale& locale)
{
    // The translations live in a static library, whose resource initialiser the linker would drop.
    Q_INIT_RESOURCE(translations);
    auto* own = new QTranslator(&app);
    if (!own->load(locale, QStringLiteral("quillon"), QStringLiteral("_"), QStringLiteral(":/translations"))) {
        delete own;
        return false;
    }
    app.installTranslator(own);
    // The buttons of Qt's own message boxes and file dialogs, when the system has them.
    auto* qt = new QTranslator(&app);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
            QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
#else
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
#endif
        app.installTranslator(qt);
    else
        delete qt;
    return true;
}
