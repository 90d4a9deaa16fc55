/*
 * Builds the start-up splash window: a frameless white window kept above the others, the splash
 * picture filling it and a small bold white version label laid over its top-left corner, centred
 * on the primary screen and slightly see-through. The label reads only "Version:" until the window
 * is shown, when showEvent adds the program's version.
 */
#include "ui/app/tsplash.h"

#include "core/l10n/accessibletexts.h"
#include "core/settings/variables.h"
#include "core/version.h"
#include "ui/app/accessiblenames.h"
#include "ui/styles/visualstyles.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace zumbex::ui {

TSplash::TSplash(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_picture(new QLabel(this))
    , m_version(new QLabel(QStringLiteral("Version:"), this))
{
    initResources();
    setObjectName(QStringLiteral("TSplash"));
    // Closing the splash deletes it, so whoever holds a pointer to it must not use it after close.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(195, 192);
    // Its own colours, whatever the program's style.
    setStyleSheet(QStringLiteral("TSplash { background: white; }"));
    setAttribute(Qt::WA_StyledBackground);

    m_picture->setGeometry(0, 0, 195, 193);
    m_picture->setPixmap(QPixmap(QStringLiteral(":/pictures/splash.png")));

    QFont font = m_version->font();
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    font.setBold(true);
    m_version->setFont(font);
    m_version->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_version->move(4, 1);
    m_version->adjustSize();

    nameControls(this, l10n::sharedAccessibleTexts(), variables().preferences.language);
    // 220 of 255, about 86% opaque.
    setWindowOpacity(220.0 / 255.0);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TSplash::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The label is resized after the text changes, since the version string makes it wider than at
    // construction.
    m_version->setText(QStringLiteral("Version: ") + programVersion());
    m_version->adjustSize();
}

} // namespace zumbex::ui
