#pragma once

#include "core/polling/mailboxreader.h"

#include <QString>

#include <memory>

namespace zumbex::polling {

// A reader that answers from what the last poll that read a mailbox to the
// end kept of it (the message cache's state), without a word to the server:
// an account another account's news set off a check for is read again as it
// was, so its alerts, found messages and history come out as they did then.
// It opens and closes nothing; a message it has no header for (the server
// sent none then either) is left out. Null when the state cannot stand for
// the mailbox (none kept, or not one of `imap`'s protocol).
std::unique_ptr<MailboxReader> makeCarriedReader(const QString &cacheState, bool imap);

} // namespace zumbex::polling
