#pragma once

#include "core/alerts/alertrecord.h"

#include <QDate>
#include <QString>

namespace zumbex::l10n {
struct ProgramTexts;
}
namespace zumbex::store {
class Connection;
}

namespace zumbex::alerts {

// Closing a mail alert as read: the message's CORREO row of the alert's own
// account is set seen (inserted when missing) and that account's MENSAJES rows
// of the message are deleted; rows of other accounts stay as they are. One
// transaction. Returns the number of MENSAJES rows left.
int closeMessageAsSeen(store::Connection &connection, const AlertRecord &record);

// Closing a reminder as done for today: the CUMPLEANOS rows of the birthday's
// name, or the CALENDARIO rows of the event's subject, get FECHA_AVISO = today.
// The name or subject is the caption without its language prefix and closing
// stars. Returns the rows changed; a mail caption changes nothing.
int closeReminderForToday(store::Connection &connection, const QString &caption,
                          const l10n::ProgramTexts &texts, const QDate &today);

// Sets VISTO on every CORREO row of the account (ASCII letters compared in
// capitals). Returns the rows changed.
int markAccountSeen(store::Connection &connection, const QString &account);
// Sets VISTO on every CORREO row.
int markAllSeen(store::Connection &connection);

enum class BlockKind { Sender, Domain };
// Appends a BLOQUEADOS row (CODIGO "E" for a sender address, "D" for a domain).
void addBlockEntry(store::Connection &connection, const QString &value, BlockKind kind);

// Captions of the alert menu entries when an alert's drop-down button opens it.
QString markReadCaption(const l10n::ProgramTexts &texts, const QString &account);
QString blockSenderCaption(const l10n::ProgramTexts &texts, const QString &address);
QString blockDomainCaption(const l10n::ProgramTexts &texts, const QString &address);

} // namespace zumbex::alerts
