#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace zumbex::mail {

// The fields of one message that the program shows and stores, read from its
// raw bytes (a whole message or just its header block). Reading never
// throws: whatever is missing or unreadable comes back empty.
struct ParsedMessage
{
    static ParsedMessage parse(const QByteArray &raw);

    QString messageId; // without the angle brackets; empty when missing
    QString fromName;
    QString fromAddress;
    QString to; // "Name <address>, address, ..." in the order given
    QString cc;
    QString subject; // encoded words decoded
    QDateTime date; // with the message's own UTC offset; invalid when missing
    QString htmlBody; // the first HTML part, decoded from its charset
    QString plainBody; // the first plain-text part, decoded from its charset
    bool hasBody = false; // a text part was found and read

    // The HTML body when there is one, else the plain text.
    QString body() const { return htmlBody.isEmpty() ? plainBody : htmlBody; }
    bool bodyIsHtml() const { return !htmlBody.isEmpty(); }
};

} // namespace zumbex::mail
