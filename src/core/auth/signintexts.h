#pragma once

#include "core/l10n/texts.h"

#include <QString>
#include <QStringList>

#include <span>

namespace zumbex::auth {

// The balloon for an account whose provider refused its sign-in, in the
// user's language (idioma 0: Spanish, else English).
QString signInAgainBalloonText(int idioma, const QString &account);
// The same for several accounts at once, all named in one balloon.
QString signInAgainBalloonText(int idioma, const QStringList &accounts);
// The sign-in box's line after a sign-in was kept: the address when the
// provider named it; `forThisRunOnly` adds that it lasts until the program
// ends (no keyring, and a data file under the published key).
QString signedInText(int idioma, const QString &address, bool forThisRunOnly);
// The balloon for accounts whose sign-in could not be read because the
// keyring did not answer: they are tried again at the next check.
QString keyringSilentBalloonText(int idioma, const QStringList &accounts);

// The sign-in box's captions (by the objectName of their control; a list's
// items as "<list>.<index>") and its messages (by name; "%1" … filled in by
// the caller), Spanish and English.
std::span<const l10n::TextRow> signInTexts();
QString signInText(QStringView name, int idioma);

} // namespace zumbex::auth
