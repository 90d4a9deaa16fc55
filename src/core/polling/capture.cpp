#include "core/polling/capture.h"

#include "core/mail/mailboxsession.h"
#include "core/mail/parsedmessage.h"
#include "core/polling/newmailregister.h"
#include "core/store/rowwriter.h"
#include "core/store/schema.h"
#include "core/store/sqlite.h"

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
    static const int width = [] {
        const store::TableDef *table = store::findTable(u"MENSAJES");
        const store::ColumnDef *column
            = table ? store::findColumn(*table, u"MENSAJE_AVISO") : nullptr;
        return column && column->width > 0 ? column->width : 200;
    }();
    return width;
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
    m_newMail.HistoryDates.append(dateText(headers.date));
    m_newMail.HistoryUids.append(identity);
    m_newMail.HistoryAccounts.append(name);
    // Kept aligned with the other lists even when they were filled without it.
    m_newMail.HistoryFolders.resize(m_newMail.HistoryAccounts.size() - 1);
    m_newMail.HistoryFolders.append(m_folderName);
    return isNew;
}

void MessageCapture::setFolder(const QString &folder)
{
    m_folder = folder;
    m_folderName = mail::isInbox(folder) ? QString() : mail::folderDisplayName(folder);
}

namespace {

// The MENSAJES columns a kept row must match, in the order of StoredRow's
// values: those of the two indexes that hold what the notification summary
// reads, and the account's alert style. The others (the body, the
// recipients, the whole sender name and subject) come from the message,
// which a kept row's message brings unchanged from the cache, known by its
// Message-ID as everywhere in the program.
const QStringList comparedColumns {
    QStringLiteral("MENSAJEID"),
    QStringLiteral("CUENTA"),
    QStringLiteral("MENSAJE_AVISO_CUENTA"),
    QStringLiteral("MENSAJE_AVISO_COLOR_TINTA"),
    QStringLiteral("MENSAJE_AVISO_COLOR_FONDO"),
    QStringLiteral("DESDE_EMAIL"),
    QStringLiteral("FECHA"),
    QStringLiteral("MENSAJE_AVISO"),
    QStringLiteral("Estilo"),
};

// The widths of comparedColumns, to compare values as they are stored.
const std::vector<int> &comparedWidths()
{
    static const std::vector<int> widths = [] {
        std::vector<int> list;
        const store::TableDef *table = store::findTable(u"MENSAJES");
        for (const QString &name : comparedColumns) {
            const store::ColumnDef *column = table ? store::findColumn(*table, name) : nullptr;
            list.push_back(column ? column->width : 0);
        }
        return list;
    }();
    return widths;
}

} // namespace

void MessageCapture::loadStoredAlerts()
{
    m_stored.clear();
    m_kept = 0;
    m_diverged = false;
    // The columns of each index read from that index alone (one statement,
    // so both parts see the same rows): nothing walks a row's body.
    store::Statement query = m_connection.prepare(QStringLiteral(
        "SELECT rowid, 0, MENSAJEID, CUENTA, MENSAJE_AVISO_CUENTA, MENSAJE_AVISO_COLOR_TINTA, "
        "MENSAJE_AVISO_COLOR_FONDO, DESDE_EMAIL, FECHA FROM MENSAJES "
        "UNION ALL SELECT rowid, 1, MENSAJE_AVISO, NULL, NULL, NULL, NULL, NULL, NULL "
        "FROM MENSAJES"));
    std::vector<StoredRow> rows;
    QHash<qint64, QString> texts;
    while (query.next()) {
        const qint64 rowid = query.integer(0);
        if (query.integer(1) == 1) {
            if (query.isNull(2))
                texts.insert(rowid, QString()); // never equal: no text is null
            else
                texts.insert(rowid, query.text(2));
            continue;
        }
        StoredRow &row = rows.emplace_back();
        row.rowid = rowid;
        row.values.reserve(comparedColumns.size());
        for (int c = 2; c <= 8; ++c) {
            row.complete = row.complete && !query.isNull(c);
            row.values << query.text(c);
        }
    }
    std::sort(rows.begin(), rows.end(),
              [](const StoredRow &a, const StoredRow &b) { return a.rowid < b.rowid; });
    // Every row of an account carries the style it had when the account's
    // first row differing from the last cycle's was written (every row
    // after it is written anew): one look per run of an account's rows.
    store::Statement style
        = m_connection.prepare(QStringLiteral("SELECT Estilo FROM MENSAJES WHERE rowid = ?"));
    QString runAccount;
    QString runStyle;
    bool runStyleNull = true;
    for (size_t i = 0; i < rows.size(); ++i) {
        StoredRow &row = rows[i];
        const auto text = texts.constFind(row.rowid);
        row.complete = row.complete && text != texts.constEnd() && !text->isNull();
        row.values << (text != texts.constEnd() ? *text : QString());
        if (i == 0 || row.values.at(1) != runAccount) {
            runAccount = row.values.at(1);
            style.reset();
            style.bind(1, row.rowid);
            runStyleNull = !style.next() || style.isNull(0);
            runStyle = runStyleNull ? QString() : style.text(0);
        }
        row.complete = row.complete && !runStyleNull;
        row.values << runStyle;
    }
    m_stored = std::move(rows);
}

void MessageCapture::captureAlert(const AccountRow &account, const QString &identity,
                                  const mail::ParsedMessage &message, const StoredBody &storedBody)
{
    alerts::AlertRecord record;
    record.tag = alertTag(++m_alertCount);
    record.uid = identity;
    record.account = account.accountName;
    record.folder = account.imap && m_folder.isEmpty() ? mail::inboxFolder : m_folder;
    record.sender = message.fromAddress;
    record.senderName = message.fromName;
    record.subject = message.subject;
    record.date = dateText(message.date);
    record.inkColor = colourText(account.inkColor);
    record.backColor = colourText(account.backColor);
    record.text = alertText(record.tag, record.date, record.senderName, record.sender,
                            record.subject, m_texts);
    record.firstSeen = !m_firstMirror.contains(Key {identity, record.account});

    // The compared columns first, in the order of comparedColumns.
    store::ColumnValues row {
        {QStringLiteral("MENSAJEID"), identity},
        {QStringLiteral("CUENTA"), record.account},
        {QStringLiteral("MENSAJE_AVISO_CUENTA"),
         alerts::mailCaption(record.account, record.folder)},
        {QStringLiteral("MENSAJE_AVISO_COLOR_TINTA"), record.inkColor},
        {QStringLiteral("MENSAJE_AVISO_COLOR_FONDO"), record.backColor},
        {QStringLiteral("DESDE_EMAIL"), message.fromAddress},
        {QStringLiteral("FECHA"), record.date},
        {QStringLiteral("MENSAJE_AVISO"), record.text},
        {QStringLiteral("Estilo"), account.alertStyle},
        {QStringLiteral("DESDE_NOMBRE"), message.fromName},
        {QStringLiteral("PARA"), message.to},
        {QStringLiteral("CC"), message.cc},
        {QStringLiteral("ASUNTO"), message.subject},
    };
    auto sameAsStored = [&](const StoredRow &stored) {
        if (!stored.complete)
            return false;
        const std::vector<int> &widths = comparedWidths();
        for (size_t c = 0; c < widths.size(); ++c) {
            const QString value = row[c].second.toString();
            const QString &old = stored.values.at(qsizetype(c));
            if (widths[c] > 0 ? store::leftCharacters(value, widths[c]) != old : value != old)
                return false;
        }
        return true;
    };
    if (storedBody && !m_diverged && m_kept < m_stored.size() && sameAsStored(m_stored[m_kept])) {
        ++m_kept;
    } else {
        m_diverged = true;
        row.emplace_back(QStringLiteral("CUERPO"),
                         storedBody            ? storedBody()
                             : message.hasBody ? message.body()
                                               : unreadableBodyText);
        store::RowWriter(m_connection).insert(u"MENSAJES", row);
    }
    m_newMail.Alerts.push_back(std::move(record));
}

QString MessageCapture::dateText(const QDateTime &date)
{
    if (!date.isValid())
        return {};
    const qint64 instant = date.toMSecsSinceEpoch();
    auto known = m_dateTexts.constFind(instant);
    if (known == m_dateTexts.constEnd())
        known = m_dateTexts.insert(instant, dateTimeText(date, m_formatting));
    return *known;
}

void MessageCapture::dropAlertsFrom(qsizetype first)
{
    if (first < qsizetype(m_newMail.Alerts.size()))
        m_newMail.Alerts.resize(size_t(first));
    m_kept = std::min(m_kept, m_newMail.Alerts.size());
}

void MessageCapture::dropStaleAlertRows()
{
    if (m_kept >= m_stored.size())
        return;
    // New rows were given rowids above every old one.
    store::RowWriter(m_connection)
        .remove(u"MENSAJES", QStringLiteral("rowid >= ? AND rowid <= ?"),
                {m_stored[m_kept].rowid, m_stored.back().rowid});
    m_stored.resize(m_kept);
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
