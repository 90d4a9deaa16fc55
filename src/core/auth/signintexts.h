#pragma once

#include <QString>
#include <QStringList>

namespace zumbex::auth {

// The balloon for an account whose provider refused its sign-in, in the
// user's language (idioma 0: Spanish, else English).
QString signInAgainBalloonText(int idioma, const QString &account);
// The same for several accounts at once, all named in one balloon.
QString signInAgainBalloonText(int idioma, const QStringList &accounts);
// The balloon for accounts whose sign-in could not be read because the
// keyring did not answer: they are tried again at the next check.
QString keyringSilentBalloonText(int idioma, const QStringList &accounts);

} // namespace zumbex::auth
