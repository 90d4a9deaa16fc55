#pragma once

#include "core/mail/mailboxsession.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace zumbex::polling {

// What the last poll that read an IMAP mailbox to the end saw of it: the
// mailbox's identity and the flags of the window of messages it examined.
// Kept in the message cache as text (toText/fromText); compared as values.
struct ImapSyncState
{
    quint64 uidValidity = 0;
    quint64 uidNext = 0;
    quint64 highestModSeq = 0;
    int count = 0;
    std::vector<mail::FlagsEntry> window; // in ascending number

    // The same mailbox in the same state: nothing arrived, went or changed.
    bool sameAs(const mail::MailboxState &mailbox, int messageCount) const
    {
        return uidValidity == mailbox.uidValidity && uidNext == mailbox.uidNext
            && highestModSeq == mailbox.highestModSeq && count == messageCount;
    }

    QString toText() const;
    // Nothing for text that is not an IMAP state (a POP3 one, or damaged).
    static std::optional<ImapSyncState> fromText(QStringView text);
};

// What the last poll that read a POP3 maildrop to the end saw of it: STAT's
// count and size and the unique id (UIDL) of every message, in order.
struct Pop3SyncState
{
    int count = 0;
    qint64 totalSize = -1;
    QList<QByteArray> uniqueIds; // one per message

    QString toText() const;
    // Nothing for text that is not a POP3 state, or whose list of unique ids
    // does not hold `count` of them.
    static std::optional<Pop3SyncState> fromText(QStringView text);
};

} // namespace zumbex::polling
