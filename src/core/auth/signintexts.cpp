#include "core/auth/signintexts.h"

#include "core/l10n/texts.h"

#include <QStringList>

namespace zumbex::auth {

namespace {

QString named(const QStringList &accounts)
{
    QStringList quoted;
    for (const QString &account : accounts)
        quoted << QStringLiteral("<%1>").arg(account);
    return quoted.join(QStringLiteral(", "));
}

} // namespace

QString signInAgainBalloonText(int idioma, const QString &account)
{
    return signInAgainBalloonText(idioma, QStringList {account});
}

QString signInAgainBalloonText(int idioma, const QStringList &accounts)
{
    return l10n::isSpanish(idioma)
        ? QStringLiteral("INICIE SESION DE NUEVO CON EL PROVEEDOR PARA %1").arg(named(accounts))
        : QStringLiteral("SIGN IN AGAIN WITH THE PROVIDER FOR %1").arg(named(accounts));
}

QString signedInText(int idioma, const QString &address, bool forThisRunOnly)
{
    const bool spanish = l10n::isSpanish(idioma);
    QString text = address.isEmpty()
        ? (spanish ? QStringLiteral("Sesión iniciada") : QStringLiteral("Signed in"))
        : (spanish ? QStringLiteral("Sesión iniciada como %1") : QStringLiteral("Signed in as %1"))
              .arg(address);
    if (forThisRunOnly) {
        text += spanish ? QStringLiteral(". Sin llavero, la sesión se guarda solo hasta que se "
                                         "cierre el programa.")
                        : QStringLiteral(". Without a keyring, the sign-in is kept only until "
                                         "the program ends.");
    }
    return text;
}

QString keyringSilentBalloonText(int idioma, const QStringList &accounts)
{
    return l10n::isSpanish(idioma)
        ? QStringLiteral("EL LLAVERO NO RESPONDE; SE REINTENTARA %1 EN LA PROXIMA REVISION")
              .arg(named(accounts))
        : QStringLiteral("THE KEYRING DID NOT ANSWER; %1 WILL BE TRIED AGAIN AT THE NEXT CHECK")
              .arg(named(accounts));
}

} // namespace zumbex::auth
