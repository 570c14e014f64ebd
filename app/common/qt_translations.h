// qt_translations.h - Qt's own texts in the language in force.
//
// Qt's dialogs (printing, choosing a file, the standard buttons Qt labels
// itself) carry their texts in Qt's translation catalogues, not in our
// language files. Each language file names the catalogue's language under
// LANG_QT_LOCALE ("pl", "de"; "en" for English, which needs none), and the
// catalogue qtbase_<locale>.qm is loaded from Qt's own translations folder
// (QLibraryInfo::TranslationsPath; Debian's qt6-translations-l10n puts it
// there). Call at start-up and after every language switch: the catalogue
// of the language before is removed first. A catalogue that is missing
// leaves Qt's dialogs in English, which is all that can be done; the
// program's own texts are not affected.
#pragma once

#include "app/common/ui_text.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace quillet {

// The locale whose Qt catalogue the language in force asks for; empty for
// English or a language file that names none.
inline QString QtLocaleOfLanguage() {
    const QString locale = UiText(u"LANG_QT_LOCALE").trimmed();
    if (locale == ToQString(kNotFound) || locale.startsWith(QLatin1String("en"))) return {};
    return locale;
}

// Installs Qt's catalogue for the language in force in place of the one
// installed before. True when the language needs none or it was loaded.
inline bool InstallQtTranslations() {
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const QString locale = QtLocaleOfLanguage();
    if (locale.isEmpty()) return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(locale), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    return true;
}

}  // namespace quillet
