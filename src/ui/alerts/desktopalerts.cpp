/*
 * Shows alerts as desktop notifications through the platform server it owns, and turns the
 * server's action signals back into signals that carry the alert's caption and record. Each shown
 * alert is stored in m_shown under a key from keyOf, built from the account and uid for a message
 * or from the caption for a reminder. The server reports actions and closings by that same key.
 * Entries leave the map when the server reports a closing, or through close, keepOnly or closeAll;
 * an action on a key no longer in the map is ignored.
 */
#include "ui/alerts/desktopalerts.h"

#include "core/alerts/alertactions.h"
#include "core/alerts/alertmarkup.h"
#include "core/settings/variables.h"

namespace zumbex::ui {

namespace {

// Marks message keys, so keepOnly can tell them apart from reminder keys.
const QString messageKeyPrefix = QStringLiteral("message\n");

// The alert's lines as plain text, without the empty ones.
QStringList plainLines(const QString &text)
{
    QStringList lines;
    for (const alerts::TextLine &line : alerts::parseAlertText(text)) {
        QString plain;
        for (const alerts::TextRun &run : line)
            plain += run.text;
        if (!plain.trimmed().isEmpty())
            lines << plain.trimmed();
    }
    return lines;
}

// Sender and subject: from the record where the capture filled them in,
// else the alert's last two lines, where its text has them.
QString messageBody(const QString &text, const alerts::AlertRecord &record)
{
    if (!record.subject.isEmpty()) {
        // With a sender name N and an address S this gives "N <S>"; without a name, the address
        // alone.
        const QString sender = record.senderName.isEmpty()
            ? record.sender
            : record.senderName + QStringLiteral(" <") + record.sender + QLatin1Char('>');
        return sender + QLatin1Char('\n') + record.subject;
    }
    const QStringList lines = plainLines(text);
    // Takes at most the last two lines: five lines give lines four and five, one line gives just
    // that line, and none gives an empty body.
    return lines.mid(std::max<qsizetype>(0, lines.size() - 2)).join(QLatin1Char('\n'));
}

} // namespace

DesktopAlerts::DesktopAlerts(std::unique_ptr<platform::DesktopNotifications> server,
                             QObject *parent)
    : QObject(parent)
    , m_server(std::move(server))
{
    connect(m_server.get(), &platform::DesktopNotifications::actionInvoked, this,
            &DesktopAlerts::onAction);
    connect(m_server.get(), &platform::DesktopNotifications::closed, this,
            [this](const QString &key) { m_shown.remove(key); });
}

QString DesktopAlerts::keyOf(const QString &caption, const alerts::AlertRecord &record)
{
    if (record.isMessage())
        return messageKeyPrefix + record.account + QLatin1Char('\n') + record.uid;
    return QStringLiteral("reminder\n") + caption;
}

void DesktopAlerts::show(const QString &caption, const QString &text,
                         const alerts::AlertRecord &record)
{
    const int language = variables().preferences.language;
    platform::DesktopNotifications::Notification notification;
    notification.summary = caption;
    if (record.isMessage()) {
        notification.body = messageBody(text, record);
        notification.category = QStringLiteral("email.arrived");
        notification.actions
            = {{QStringLiteral("default"), l10n::message(u"OpenMessageAction", language)},
               {QStringLiteral("seen"), l10n::message(u"MarkSeenAction", language)},
               {QStringLiteral("block"),
                alerts::blockSenderCaption(variables().texts, record.sender)}};
    } else {
        notification.body = plainLines(text).join(QLatin1Char('\n'));
    }
    const QString key = keyOf(caption, record);
    // Showing again under the same key replaces the stored caption and record, so an action
    // reports the latest record.
    m_shown.insert(key, {caption, record});
    m_server->show(key, notification);
}

void DesktopAlerts::keepOnly(const QStringList &waiting)
{
    for (const QString &key : m_shown.keys()) {
        // Reminder keys never start with the prefix, so reminders stay shown whatever `waiting`
        // holds.
        if (key.startsWith(messageKeyPrefix) && !waiting.contains(key)) {
            m_shown.remove(key);
            m_server->close(key);
        }
    }
}

void DesktopAlerts::close(const QString &caption, const alerts::AlertRecord &record)
{
    const QString key = keyOf(caption, record);
    m_shown.remove(key);
    m_server->close(key);
}

void DesktopAlerts::closeAll()
{
    for (const QString &key : m_shown.keys())
        m_server->close(key);
    m_shown.clear();
}

void DesktopAlerts::onAction(const QString &key, const QString &action)
{
    const auto shown = m_shown.constFind(key);
    if (shown == m_shown.constEnd())
        return;
    const Shown alert = *shown; // a handler may close it meanwhile
    if (action == QLatin1String("default")) {
        emit opened(alert.record, alert.caption);
        return;
    }
    // Reminders answer only the default action; seen and block apply to messages only, and any
    // other action name does nothing.
    if (!alert.record.isMessage())
        return;
    if (action == QLatin1String("seen"))
        emit markedSeen(alert.record, alert.caption);
    else if (action == QLatin1String("block"))
        emit senderBlocked(alert.record);
}

} // namespace zumbex::ui
