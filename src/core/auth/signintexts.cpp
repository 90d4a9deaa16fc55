#include "core/auth/signintexts.h"

#include "core/l10n/texts.h"

namespace zumbex::auth {

QString signInAgainBalloonText(int idioma, const QString &account)
{
    return l10n::isSpanish(idioma)
        ? QStringLiteral("INICIE SESION DE NUEVO CON EL PROVEEDOR PARA <%1>").arg(account)
        : QStringLiteral("SIGN IN AGAIN WITH THE PROVIDER FOR <%1>").arg(account);
}

} // namespace zumbex::auth
