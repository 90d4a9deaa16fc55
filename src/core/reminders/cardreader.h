#pragma once

#include "core/reminders/agendaimport.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace zumbex::reminders {

// The cards of a vCard file rewritten in the plain form the vCard library
// reads safely: folded lines joined (and cut when endless), BEGIN:VCARD /
// END:VCARD balanced (nested objects dropped), and inside each card only the
// VERSION, FN, N, EMAIL and BDAY lines of a well-formed name, without any
// parameter: their values decoded here (quoted-printable, a character set) to
// printable UTF-8 text of bounded length. Everything else is left out: the
// library crashes on lines and parameters it does not expect (a line starting
// with ".", a bare "BEGIN", a made-up encoding).
QByteArray safeCardText(const QByteArray &bytes);

// Every card of one file's text (already read); ImportError when the text
// holds no card. `file` names the file in messages.
std::vector<ContactEntry> contactsFromText(const QByteArray &bytes, const QString &file);

} // namespace zumbex::reminders
