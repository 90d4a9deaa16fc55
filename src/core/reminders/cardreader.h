#pragma once

#include "core/reminders/agendaimport.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace zumbex::reminders {

// The cards of a vCard file rewritten in the plain form the vCard library
// reads safely: folded lines joined, BEGIN:VCARD / END:VCARD balanced (nested
// objects dropped), and inside each card only VERSION, FN, N, EMAIL and BDAY
// lines of a well-formed name and parameters, without control characters.
// Everything else is left out: the library dereferences null pointers on
// lines it does not expect (a line starting with ".", a bare "BEGIN").
QByteArray safeCardText(const QByteArray &bytes);

// Every card of one file's text (already read); ImportError when the text
// holds no card. `file` names the file in messages.
std::vector<ContactEntry> contactsFromText(const QByteArray &bytes, const QString &file);

} // namespace zumbex::reminders
