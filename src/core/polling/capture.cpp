#include "core/polling/capture.h"

#include "core/mail/parsedmessage.h"
#include "core/polling/newmailregister.h"
#include "core/store/rowwriter.h"
#include "core/store/schema.h"

#include <algorithm>

namespace zumbex::polling {

namespace {

constexpr QChar lineEnd = u'\r';

// The time format without its time-zone field: a time read alone has no zone
// worth showing, and the stored date-time text stays short.
QString withoutTimeZone(const QString &format)
{
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        result += c;
    }
    result.replace(QStringLiteral("()"), QString());
    return result.simplified();
}

// The characters the stored alert text keeps (its column's width).
int alertTextWidth()
{
    const store::TableDef *table = store::findTable(u"MENSAJES");
    const store::ColumnDef *column = table ? store::findColumn(*table, u"MENSAJE_AVISO") : nullptr;
    return column && column->width > 0 ? column->width : 200;
}

qsizetype characterCount(const QString &text)
{
    return text.size()
        - std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLowSurrogate(); });
}

// At most `count` characters; a cut one ends with "…".
QString cutTo(const QString &text, qsizetype count)
{
    if (characterCount(text) <= count)
        return text;
    if (count <= 0)
        return {};
    return store::leftCharacters(text, int(count - 1)).trimmed() + QChar(0x2026);
}

} // namespace

QString alertTag(int counter)
{
    return QStringLiteral("%1").arg(counter, 3, 10, QLatin1Char('0'));
}

QString dateTimeText(const QDateTime &date, const DateFormatting &formatting)
{
    if (!date.isValid())
        return {};
    const QDateTime local = date.toTimeZone(formatting.zone);
    const QLocale &locale = formatting.locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(local.time(), withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

QString alertText(const QString &tag, const QString &dateTime, const QString &fromName,
                  const QString &fromAddress, const QString &subject,
                  const l10n::ProgramTexts &texts)
{
    const QString head = QStringLiteral(" ID: ") + tag + lineEnd + QLatin1Char(' ')
        + texts.DateTimeLabel + QLatin1Char(' ') + dateTime + lineEnd + QLatin1Char(' ')
        + texts.FromLabel;
    const QString subjectHead = QString(lineEnd) + QLatin1Char(' ') + texts.SubjectLabel;
    // The text is stored in a column of limited width: the sender and the
    // subject are cut each on its own, so that a long sender never pushes
    // the subject out. The subject keeps at least half of the room.
    const qsizetype room = std::max<qsizetype>(
        0, alertTextWidth() - characterCount(head) - characterCount(subjectHead) - 1);
    const QString fullSender = historySender(fromName, fromAddress);
    const qsizetype subjectShare = std::min(characterCount(subject), room / 2);
    QString sender = fullSender;
    if (characterCount(fullSender) > room - subjectShare) {
        // The name gives way before the address.
        const qsizetype nameRoom = room - subjectShare - characterCount(fromAddress) - 2;
        sender = nameRoom > 0 ? historySender(cutTo(fromName, nameRoom), fromAddress)
                              : cutTo(fullSender, room - subjectShare);
    }
    return head + sender + subjectHead + cutTo(subject, room - characterCount(sender)) + lineEnd;
}

QString historySender(const QString &fromName, const QString &fromAddress)
{
    return fromName + QLatin1Char('<') + fromAddress + QLatin1Char('>');
}

QString messageIdentity(const QString &messageId)
{
    return store::leftCharacters(messageId, 200);
}

MessageCapture::MessageCapture(store::Connection &connection, NewMailRegister &newMail,
                               l10n::ProgramTexts texts, DateFormatting formatting)
    : m_connection(connection)
    , m_newMail(newMail)
    , m_texts(std::move(texts))
    , m_formatting(std::move(formatting))
    , m_blocked(newMail)
{
    const qsizetype mirrorSize = newMail.SeenUids.size();
    m_firstMirror.reserve(mirrorSize);
    m_lastMirror.reserve(mirrorSize);
    for (qsizetype j = 0; j < mirrorSize; ++j) {
        const Key key {newMail.SeenUids.at(j), newMail.SeenAccounts.at(j)};
        if (!m_firstMirror.contains(key))
            m_firstMirror.insert(key, j);
        m_lastMirror.insert(key, j);
    }
}

bool MessageCapture::recordFound(const AccountRow &account, const mail::ParsedMessage &headers)
{
    const QString identity = messageIdentity(headers.messageId);
    const QString &name = account.accountName;
    m_newMail.FoundUids.append(identity);
    m_newMail.FoundAccounts.append(name);
    m_newMail.FoundSeenFlags.append(noText);

    bool isNew = !identity.isEmpty();
    if (isNew) {
        const auto first = m_firstMirror.constFind(Key {identity, name});
        if (first != m_firstMirror.constEnd() && m_newMail.SeenFlags.at(*first) == yesText)
            isNew = false;
    }
    if (isNew && m_blocked.isBlocked(headers.fromAddress))
        isNew = false;

    m_newMail.HistorySenders.append(historySender(headers.fromName, headers.fromAddress));
    m_newMail.HistorySubjects.append(headers.subject);
    m_newMail.HistoryDates.append(dateTimeText(headers.date, m_formatting));
    m_newMail.HistoryUids.append(identity);
    m_newMail.HistoryAccounts.append(name);
    return isNew;
}

void MessageCapture::captureAlert(const AccountRow &account, const QString &identity,
                                  const mail::ParsedMessage &message)
{
    alerts::AlertRecord record;
    record.tag = alertTag(++m_alertCount);
    record.uid = identity;
    record.account = account.accountName;
    record.sender = message.fromAddress;
    record.senderName = message.fromName;
    record.subject = message.subject;
    record.date = dateTimeText(message.date, m_formatting);
    record.inkColor = account.inkColor;
    record.backColor = account.backColor;
    record.text = alertText(record.tag, record.date, record.senderName, record.sender,
                            record.subject, m_texts);
    record.firstSeen = !m_firstMirror.contains(Key {identity, record.account});

    store::RowWriter(m_connection)
        .insert(u"MENSAJES",
                {{QStringLiteral("MENSAJEID"), identity},
                 {QStringLiteral("CUENTA"), record.account},
                 {QStringLiteral("Estilo"), account.alertStyle},
                 {QStringLiteral("DESDE_NOMBRE"), message.fromName},
                 {QStringLiteral("DESDE_EMAIL"), message.fromAddress},
                 {QStringLiteral("PARA"), message.to},
                 {QStringLiteral("CC"), message.cc},
                 {QStringLiteral("ASUNTO"), message.subject},
                 {QStringLiteral("FECHA"), record.date},
                 {QStringLiteral("CUERPO"), message.hasBody ? message.body() : unreadableBodyText},
                 {QStringLiteral("MENSAJE_AVISO_CUENTA"), record.account},
                 {QStringLiteral("MENSAJE_AVISO"), record.text},
                 {QStringLiteral("MENSAJE_AVISO_COLOR_TINTA"), record.inkColor},
                 {QStringLiteral("MENSAJE_AVISO_COLOR_FONDO"), record.backColor}});
    m_newMail.Alerts.push_back(std::move(record));
}

void MessageCapture::dropAlertsFrom(qsizetype first)
{
    if (first < qsizetype(m_newMail.Alerts.size()))
        m_newMail.Alerts.resize(size_t(first));
}

void MessageCapture::refreshSeenFlags(qsizetype first)
{
    for (qsizetype i = first; i < m_newMail.FoundUids.size(); ++i) {
        const auto last = m_lastMirror.constFind(
            Key {m_newMail.FoundUids.at(i), m_newMail.FoundAccounts.at(i)});
        if (last != m_lastMirror.constEnd())
            m_newMail.FoundSeenFlags[i] = m_newMail.SeenFlags.at(*last);
    }
}

} // namespace zumbex::polling
