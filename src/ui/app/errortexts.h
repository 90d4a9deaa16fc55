#pragma once

#include <QString>

namespace zumbex::store {
class StoreError;
}

namespace zumbex::ui {

// What the user is told of a failure that reaches the shell, in the interface
// language `idioma` (0 Spanish, any other English). The failure's own English
// detail goes to the log (category "zumbex.ui"), never to the user.
// A failure of the data file: its kind (a full disk, a protected or damaged
// file, …) worded as the data file's balloons word it.
QString storeFailureText(const store::StoreError &error, int idioma);
// Why an account could not be reached, for its balloon: the mail failure's
// `kind` (a mail::MailError::Kind) worded in the language, or `detail` as it
// is when the server had no part in it (polling::noMailError). The account
// and the detail go to the log (category "zumbex.poll").
QString unreachableReasonText(const QString &account, int kind, const QString &detail, int idioma);
// Anything else that escaped an event handler.
QString unexpectedFailureText(const char *detail, int idioma);

} // namespace zumbex::ui
