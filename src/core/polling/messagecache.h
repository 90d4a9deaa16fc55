#pragma once

#include "core/mail/parsedmessage.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace zumbex::store {
class Connection;
}

namespace zumbex::polling {

// One message as the cache keeps it: the fields of its headers, or of the
// whole message once that was read.
struct CachedMessage
{
    mail::ParsedMessage fields;
    bool whole = false; // the message was read whole (the store holds its body)
    qint64 size = -1;
};

// The messages of one account already read from its server (CACHE_CORREO),
// so that a poll fetches only what it does not hold. Keys name a message on
// its server and are built with imapKey()/pop3Key(); a key built under
// another UIDVALIDITY, host or user never matches. Used on the cycle's
// thread with its connection; every write throws StoreError.
class MessageCache
{
public:
    MessageCache(store::Connection &connection, QString account);

    // `folder`: the IMAP folder as LIST names it; INBOX's keys (and those
    // of an empty name) are those of a cache without folders.
    static QString imapKey(const QString &host, const QString &user, quint64 uidValidity,
                           quint64 uid, const QString &folder = {});
    static QString pop3Key(const QString &host, const QString &user, const QByteArray &uidl);

    // The entry's header fields; its body stays in the store (loadBody).
    const CachedMessage *find(const QString &key) const;
    // Completes `fields` with the body stored under `key`; false when the
    // store holds none.
    bool loadBody(const QString &key, mail::ParsedMessage &fields) const;
    // Stores a message (replacing what the key held); in a transaction of
    // the caller's when one is open.
    void put(const QString &key, const CachedMessage &message);

    // What the last poll that reached the account saw of the mailbox, or
    // of one IMAP folder (free text of the reader's making); empty at
    // first. An empty folder name, or INBOX, is the mailbox's.
    QString state(const QString &folder = {}) const;
    void setState(const QString &state, const QString &folder = {});
    // Drops the state of every folder but INBOX and these.
    void keepFolderStates(const QStringList &folders);

    // Drops every entry whose key is not in `present` (messages gone from
    // the server, or read under another UIDVALIDITY).
    void keepOnly(const QSet<QString> &present);

    // Drops the entries of accounts no longer in CUENTAS.
    static void dropRemovedAccounts(store::Connection &connection);

private:
    store::Connection &m_connection;
    QString m_account;
    // Header fields only: the bodies of a large mailbox stay on disk until an
    // alert row needs one.
    QHash<QString, CachedMessage> m_entries;
    QString m_state;
    QHash<QString, QString> m_folderStates; // by folder, INBOX's in m_state
};

} // namespace zumbex::polling
