/*
 * Asks the notification server once, without blocking, whether it reads markup in message bodies,
 * and escapes balloon text to match. Until the answer arrives, or when the call fails, m_markup
 * stays false and body passes the text through unchanged.
 */
#include "ui/app/balloonmarkup.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace zumbex::ui {

namespace {
constexpr int answerMs = 5000;
}

void BalloonMarkup::ask()
{
    if (m_asked)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus m_asked stays false, so a later call may try again.
    if (!bus.isConnected())
        return;
    m_asked = true;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
    // Waits at most answerMs; the watcher belongs to this object and is deleted once it has
    // finished.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, answerMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *finished) {
                const QDBusPendingReply<QStringList> reply = *finished;
                if (!reply.isError())
                    m_markup = reply.value().contains(QStringLiteral("body-markup"));
                finished->deleteLater();
            });
}

QString BalloonMarkup::body(const QString &text) const
{
    return m_markup ? escaped(text) : text;
}

QString BalloonMarkup::escaped(const QString &text)
{
    QString result;
    result.reserve(text.size());
    // "a<b>&c" becomes "a&lt;b&gt;&amp;c".
    for (const QChar c : text) {
        if (c == u'&')
            result += QStringLiteral("&amp;");
        else if (c == u'<')
            result += QStringLiteral("&lt;");
        else if (c == u'>')
            result += QStringLiteral("&gt;");
        else
            result += c;
    }
    return result;
}

} // namespace zumbex::ui
