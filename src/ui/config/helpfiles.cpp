#include "ui/config/helpfiles.h"

#include "core/l10n/texts.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace zumbex::ui {

namespace {

QString findIn(const QStringList &folders, const QString &fileName)
{
    for (const QString &folder : folders) {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        const QStringList entries = dir.entryList(QDir::Files);
        for (const QString &entry : entries) {
            if (entry.compare(fileName, Qt::CaseInsensitive) == 0)
                return dir.absoluteFilePath(entry);
        }
    }
    return {};
}

} // namespace

QStringList helpFolders()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    return {exeDir + QStringLiteral("/help"), exeDir + QStringLiteral("/../share/zumbex/help"),
            exeDir};
}

namespace {

// "\ZUMBEX_ES.CHM" gives "ZUMBEX_ES".
QString pageBase(const QString &helpFileName)
{
    QString base = helpFileName;
    while (base.startsWith(QLatin1Char('\\')) || base.startsWith(QLatin1Char('/')))
        base.remove(0, 1);
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        base.truncate(dot);
    return base;
}

} // namespace

QString missingHelpText(const QString &helpFileName, int idioma)
{
    const QString base = pageBase(helpFileName);
    return l10n::message(u"NoHelpText", idioma)
        .arg(base.isEmpty() ? QStringLiteral("ZUMBEX.html") : base + QStringLiteral(".html"));
}

QString helpFilePath(const QString &helpFileName, const QStringList &folders)
{
    const QString base = pageBase(helpFileName);
    QString path = base.isEmpty() ? QString() : findIn(folders, base + QStringLiteral(".html"));
    if (path.isEmpty())
        path = findIn(folders, QStringLiteral("ZUMBEX.html"));
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

bool openHelpFile(const QString &helpFileName)
{
    const QString path = helpFilePath(helpFileName);
    return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace zumbex::ui
