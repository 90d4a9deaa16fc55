#pragma once

#include <QString>

namespace zumbex::auth {

// The balloon for an account whose provider refused its sign-in, in the
// user's language (idioma 0: Spanish, else English).
QString signInAgainBalloonText(int idioma, const QString &account);

} // namespace zumbex::auth
