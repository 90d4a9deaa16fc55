/*
 * Finds the local HTML help page for a help-file setting, opens it with xdg-open, and builds the
 * texts shown when no page or no browser turns up. helpFilePath reduces the setting to a base name
 * with pageBase, then looks for that page and, failing it, the common ZUMBEX.html in each folder
 * of helpFolders in turn. openInBrowser starts a parentless process and reports failure only
 * through the callback, later, from the event loop.
 */
#include "ui/config/helpfiles.h"

#include "core/l10n/texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <memory>

namespace zumbex::ui {

namespace {

// Names are compared without regard to case, so each folder has to be listed rather than tested
// for one path; the first folder with a match wins, and the result is empty if none has it.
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
    // Every leading separator goes, and only the last dot cuts, so "//A.B.CHM" gives "A.B"; a name
    // without a dot is kept whole.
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
    // A setting that is empty or only separators names the common page.
    return l10n::message(u"NoHelpText", idioma)
        .arg(base.isEmpty() ? QStringLiteral("ZUMBEX.html") : base + QStringLiteral(".html"));
}

QString helpFilePath(const QString &helpFileName, const QStringList &folders)
{
    const QString base = pageBase(helpFileName);
    // An empty base skips the search for a language page and goes straight to the common one.
    QString path = base.isEmpty() ? QString() : findIn(folders, base + QStringLiteral(".html"));
    if (path.isEmpty())
        path = findIn(folders, QStringLiteral("ZUMBEX.html"));
    // Resolves the ".." of the installed-share folder and any symlinks in the path that is
    // returned.
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

void openInBrowser(const QString &path, QObject *context, std::function<void()> noBrowser)
{
    // Not QDesktopServices: it reports success as soon as xdg-open starts,
    // even when xdg-open then finds nothing to show the page with. The
    // process has no parent, so that ending the program never ends a browser
    // that xdg-open waits for; it deletes itself when it ends.
    auto *process = new QProcess;
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Held in a shared_ptr so both handlers below call the one callback.
    const auto failed = std::make_shared<std::function<void()>>(std::move(noBrowser));
    QObject::connect(process, &QProcess::errorOccurred, context,
                     [process, failed](QProcess::ProcessError error) {
                         // Other errors, such as a crash, are followed by finished, which reports
                         // them; a process that failed to start emits no finished, so it is also
                         // deleted here.
                         if (error != QProcess::FailedToStart)
                             return;
                         (*failed)();
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, context,
                     [failed](int exitCode, QProcess::ExitStatus status) {
                         // A non-zero exit from xdg-open means it found no program to show the
                         // page.
                         if (status != QProcess::NormalExit || exitCode != 0)
                             (*failed)();
                     });
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // Passed as a file URL so that spaces and other special characters in the path survive.
    process->start(QStringLiteral("xdg-open"), {QUrl::fromLocalFile(path).toString()});
}

QString noBrowserText(const QString &path, int idioma)
{
    return l10n::message(u"NoBrowserText", idioma).arg(QDir::toNativeSeparators(path));
}

} // namespace zumbex::ui
