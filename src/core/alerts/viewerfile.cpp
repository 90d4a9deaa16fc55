/*
 * Writes and clears the per-message body files the viewer opens, and reads a captured message back
 * from the store. writeViewerFile names each file after the letters of its Message-ID and fills it
 * through viewerFileContents, which ends every line with CR LF and replaces accented vowels and ñ
 * with plain letters. emptyViewerFolder clears files left in that same folder. capturedMessage
 * fetches the MENSAJES row the viewer shows.
 */
#include "core/alerts/viewerfile.h"

#include "core/store/sqlite.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <stdexcept>

namespace zumbex::alerts {

QString viewerFileName(const QString &messageId)
{
    QString name;
    for (const QChar c : messageId) {
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('z')))
            name += c;
    }
    return name + QStringLiteral(".tmp");
}

QString replaceAccents(QString text)
{
    static const struct
    {
        char16_t from;
        char to;
    } pairs[] = {
        {u'á', 'a'}, {u'é', 'e'}, {u'í', 'i'}, {u'ó', 'o'}, {u'ú', 'u'}, {u'Á', 'A'},
        {u'É', 'E'}, {u'Í', 'I'}, {u'Ó', 'O'}, {u'Ú', 'U'}, {u'ñ', 'n'}, {u'Ñ', 'N'},
    };
    // Each character is compared as a whole UTF-16 code unit, so an accent written as a separate
    // combining mark is left as it is.
    for (QChar &c : text) {
        for (const auto &pair : pairs) {
            if (c.unicode() == pair.from) {
                c = QLatin1Char(pair.to);
                break;
            }
        }
    }
    return text;
}

QByteArray viewerFileContents(const QStringList &lines)
{
    QString body;
    // The last line gets its CR LF too; an empty list gives an empty file.
    for (const QString &line : lines)
        body += line + QStringLiteral("\r\n");
    return replaceAccents(body).toUtf8();
}

QString writeViewerFile(const QString &folder, const QString &messageId, const QStringList &lines)
{
    QDir dir(folder);
    if (!dir.exists()) {
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create the folder for message bodies");
    }
    // Applied whether or not the folder already existed; the result is not checked.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString path = dir.filePath(viewerFileName(messageId));
    // QSaveFile writes into a temporary file and replaces the target only on commit(). A failed
    // write therefore leaves any earlier file of that name whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the message body file");
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(viewerFileContents(lines));
    if (!file.commit())
        throw std::runtime_error("cannot write the message body file");
    // Set again on the final path once commit() has put the file in place.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

int emptyViewerFolder(const QString &folder)
{
    QDir dir(folder);
    // An empty path would make QDir stand for the current directory, so it is refused before
    // anything is listed.
    if (folder.isEmpty() || !dir.exists())
        return 0;
    int failures = 0;
    // Hidden and system entries are listed too. Subfolders are not, so they and their contents
    // stay.
    const QFileInfoList entries
        = dir.entryInfoList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (!QFile::remove(entry.absoluteFilePath()))
            ++failures;
    }
    return failures;
}

std::optional<ViewedMessage> capturedMessage(store::Connection &connection, const QString &uid,
                                             const QString &account)
{
    store::Statement query = connection.prepare(QStringLiteral(
        "SELECT FECHA, DESDE_NOMBRE, DESDE_EMAIL, ASUNTO, PARA, CC, CUERPO FROM MENSAJES "
        "WHERE MENSAJEID = ? AND UPPER(CUENTA) = UPPER(?) ORDER BY rowid"));
    query.bind(1, uid).bind(2, account);
    // The query is bound even for an empty uid, but then no row is read. When several rows share
    // the pair, ORDER BY rowid makes the one stored first win. The account is matched regardless
    // of case.
    if (uid.isEmpty() || !query.next())
        return std::nullopt;
    ViewedMessage message;
    message.uid = uid;
    message.account = account;
    message.date = query.text(0);
    message.fromName = query.text(1);
    message.fromEmail = query.text(2);
    message.subject = query.text(3);
    message.to = query.text(4);
    message.cc = query.text(5);
    // CR LF is tried first, so "a\r\nb" gives two lines, not three. An empty body gives one empty
    // line.
    message.body = query.text(6).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    return message;
}

} // namespace zumbex::alerts
