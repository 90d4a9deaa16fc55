#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zumbex::store {
class Connection;
}

namespace zumbex::alerts {

// The body file name of a message: the ASCII letters of its Message-ID, in
// order, followed by ".tmp" ("AB12.cd-34" gives "ABcd.tmp").
QString viewerFileName(const QString &messageId);

// Replaces á é í ó ú Á É Í Ó Ú ñ Ñ by their plain letters; nothing else changes.
QString replaceAccents(QString text);

// The body as the viewer stores it: accents replaced, every line ended by CR LF.
QByteArray viewerFileContents(const QStringList &lines);

// Writes the body file into `folder` (created 0700 when missing), the file
// itself readable by its owner only (0600), replacing a file of that name.
// Returns the full path; throws std::runtime_error when it cannot write.
QString writeViewerFile(const QString &folder, const QString &messageId, const QStringList &lines);

// Empties the folder of body files (left behind by a run that ended without
// closing its viewer); the folder itself stays. Returns how many files could
// not be removed. Call it once at start, before any viewer shows a message.
int emptyViewerFolder(const QString &folder);

// What the viewer shows of one message.
struct ViewedMessage
{
    QString uid; // Message-ID
    QString account;
    QString date;
    QString fromName;
    QString fromEmail;
    QString subject;
    QString to;
    QString cc;
    QStringList body;
};

// The message as captured by the last poll (MENSAJES), when its account still
// holds it; nothing when it is gone. Throws store::StoreError.
std::optional<ViewedMessage> capturedMessage(store::Connection &connection, const QString &uid,
                                             const QString &account);

} // namespace zumbex::alerts
