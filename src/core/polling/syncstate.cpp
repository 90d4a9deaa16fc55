/*
 * Turns the IMAP and POP3 sync states into a single line of text and back. The line is a
 * space-separated head (the protocol word and its numbers), a '|', and then the per-message list.
 * Both fromText functions go through split, which rejects text with no '|', another protocol word
 * or a wrong field count, so an IMAP line never parses as POP3 or the other way round. Head
 * numbers are read with Qt's toInt/toULongLong without checking success, so a non-numeric field
 * reads as 0.
 */
#include "core/polling/syncstate.h"

#include <QStringList>

namespace zumbex::polling {

namespace {

// The head of a state text ("<protocol> <number> ..." before the '|') and
// what follows it; nothing without the '|' or with the wrong protocol or
// number of fields.
std::optional<std::pair<QList<QStringView>, QStringView>>
split(QStringView text, QStringView protocol, qsizetype fields)
{
    const qsizetype bar = text.indexOf(u'|');
    if (bar < 0)
        return std::nullopt;
    // Splits on single spaces and keeps empty parts, so a doubled space adds a field and the count
    // check then rejects the text.
    QList<QStringView> head = text.left(bar).split(u' ');
    if (head.size() != fields || head.constFirst() != protocol)
        return std::nullopt;
    // The tail may be empty when the text ends at the '|'.
    return std::pair {std::move(head), text.mid(bar + 1)};
}

} // namespace

QString ImapSyncState::toText() const
{
    // With uidValidity 7, uidNext 12, highestModSeq 30 and count 3, the head is "imap 7 12 30 3|".
    QString text = QStringLiteral("imap %1 %2 %3 %4|")
                       .arg(uidValidity)
                       .arg(uidNext)
                       .arg(highestModSeq)
                       .arg(count);
    QStringList entries;
    entries.reserve(qsizetype(window.size()));
    // Each entry is number/uid/flags, with the flags as their integer form (for example "1/10/5");
    // fromText reverses this with MessageFlags::fromInt.
    for (const mail::FlagsEntry &entry : window)
        entries << QStringLiteral("%1/%2/%3")
                       .arg(entry.number)
                       .arg(entry.uid)
                       .arg(int(entry.flags.toInt()));
    // An empty window leaves the text ending in '|', which fromText reads back as no entries.
    return text + entries.join(u',');
}

std::optional<ImapSyncState> ImapSyncState::fromText(QStringView text)
{
    const auto parts = split(text, u"imap", 5);
    if (!parts)
        return std::nullopt;
    const auto &[head, entries] = *parts;
    ImapSyncState state;
    state.uidValidity = head[1].toULongLong();
    state.uidNext = head[2].toULongLong();
    state.highestModSeq = head[3].toULongLong();
    state.count = head[4].toInt();
    // Without this, splitting the empty tail yields one empty entry, which fails the three-field
    // check and rejects a valid empty window.
    if (entries.isEmpty())
        return state;
    for (QStringView entry : entries.split(u',')) {
        const QList<QStringView> fields = entry.split(u'/');
        // A single malformed entry rejects the whole state rather than keeping part of the window.
        if (fields.size() != 3)
            return std::nullopt;
        mail::FlagsEntry parsed;
        parsed.number = fields[0].toInt();
        parsed.uid = fields[1].toULongLong();
        parsed.flags = mail::MessageFlags::fromInt(fields[2].toInt());
        state.window.push_back(parsed);
    }
    return state;
}

QString Pop3SyncState::toText() const
{
    return QStringLiteral("pop3 %1 %2|").arg(count).arg(totalSize)
        + QString::fromLatin1(uniqueIds.join(' '));
}

std::optional<Pop3SyncState> Pop3SyncState::fromText(QStringView text)
{
    const auto parts = split(text, u"pop3", 3);
    if (!parts)
        return std::nullopt;
    const auto &[head, ids] = *parts;
    Pop3SyncState state;
    state.count = head[1].toInt();
    state.totalSize = head[2].toLongLong();
    // The guard keeps an empty maildrop at zero ids, because splitting an empty byte array gives
    // one empty element.
    if (!ids.isEmpty())
        state.uniqueIds = ids.toLatin1().split(' ');
    // "pop3 2 500|a b" parses, while "pop3 3 500|a b" is rejected.
    if (state.uniqueIds.size() != state.count)
        return std::nullopt;
    return state;
}

} // namespace zumbex::polling
