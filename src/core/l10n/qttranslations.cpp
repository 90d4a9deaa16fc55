#include "core/l10n/qttranslations.h"

#include "core/l10n/texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace zumbex::l10n {

namespace {

// Owned by the application object; made on first use.
QPointer<QTranslator> spanish;
// Qt lists a translator once for every time it is installed.
bool active = false;

} // namespace

bool useQtTranslations(int idioma)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return false;
    if (!isSpanish(idioma)) {
        if (spanish && active)
            QCoreApplication::removeTranslator(spanish);
        active = false;
        return true;
    }
    if (!spanish) {
        auto *translator = new QTranslator(application);
        // "qt_es" covers every Qt module's texts ("qtbase_es" among them).
        if (!translator->load(QLocale(QLocale::Spanish, QLocale::Spain), QStringLiteral("qt"),
                              QStringLiteral("_"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            delete translator;
            return false;
        }
        spanish = translator;
        active = false;
    }
    if (!active)
        active = QCoreApplication::installTranslator(spanish);
    return true;
}

} // namespace zumbex::l10n
