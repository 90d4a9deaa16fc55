/*
 * Holds the sign-in texts of the user interface in Spanish and English and builds the few messages
 * that carry account names or an address. Each table row pairs a name with its Spanish and English
 * wording and is read through l10n::text by name and language; signInTexts() hands out the whole
 * table. The balloon and signed-in texts are put together in code instead, because they wrap a
 * list of accounts or add a sentence depending on how the sign-in is kept.
 */
#include "core/auth/signintexts.h"

#include "core/l10n/texts.h"

#include <QStringList>

namespace zumbex::auth {

namespace {

// Each account is put in angle brackets and the results joined with ", ": {"Work", "Home"} gives
// "<Work>, <Home>", and an empty list gives an empty string.
QString named(const QStringList &accounts)
{
    QStringList quoted;
    for (const QString &account : accounts)
        quoted << QStringLiteral("<%1>").arg(account);
    return quoted.join(QStringLiteral(", "));
}

// clang-format off
constexpr l10n::TextRow kSignInTexts[] = {
    {"authenticationLabel",      "Autenticación",                     "Authentication"},
    {"authenticationChoice.0",   "Contraseña",                        "Password"},
    {"authenticationChoice.1",   "Iniciar sesión con el proveedor",   "Sign in with the provider"},
    {"signInButton",             "Iniciar sesión",                    "Sign in"},
    {"SignInWith",               "Iniciar sesión con %1",             "Sign in with %1"},
    {"cancelSignInButton",       "Cancelar",                          "Cancel"},
    {"signOutButton",            "Cerrar sesión",                     "Sign out"},
    {"SignOutFailedText",        "El llavero no ha respondido; puede que la sesión siga guardada.",
                                 "The keyring did not answer; the sign-in may still be kept."},
    {"ownClientButton",          "Cliente OAuth2 propio (avanzado)",  "Own OAuth2 client (advanced)"},
    {"ownClientIdLabel",         "ID de cliente",                     "Client id"},
    {"ownClientSecretLabel",     "Secreto de cliente",                "Client secret"},
    {"OwnClientOptional",        "vacío: el del programa",            "empty: the program's own"},
    {"OwnClientNeeded",          "necesario para iniciar sesión con %1",
                                 "needed to sign in with %1"},
    {"StateSignedIn",            "Sesión iniciada",                   "Signed in"},
    {"StateNotSignedIn",         "Sin iniciar sesión",                "Not signed in"},
    {"StateKeyringSilent",       "El llavero no responde",            "The keyring did not answer"},
    {"NoClientText",             "Este programa no trae un ID de cliente para %1: escriba el suyo "
                                 "en «Cliente OAuth2 propio» (vea la ayuda) o use una contraseña "
                                 "de aplicación.",
                                 "This build has no client id for %1: enter your own under "
                                 "“Own OAuth2 client” (see the help) or use an app "
                                 "password."},
    {"NameFirstText",            "Dé un nombre a la cuenta antes de iniciar sesión.",
                                 "Give the account a name before signing in."},
    {"WaitingText",              "Esperando el inicio de sesión con %1 en el navegador...",
                                 "Waiting for the sign-in with %1 in the browser..."},
    {"OpenAddressText",          "Abra esta dirección en un navegador para iniciar sesión con "
                                 "%1: %2",
                                 "Open this address in a browser to sign in with %1: %2"},
    {"SavingText",               "Guardando el inicio de sesión...",  "Saving the sign-in..."},
    {"NotKeptText",              "No se ha podido guardar el inicio de sesión: %1",
                                 "The sign-in could not be kept: %1"},
    // The sign-in itself; %1 is the provider's name.
    {"TimedOutText",             "El inicio de sesión con %1 no se ha completado a tiempo.",
                                 "The sign-in with %1 was not completed in time."},
    {"InsecureAddressText",      "Las direcciones de inicio de sesión de %1 no son seguras (https).",
                                 "The sign-in addresses of %1 are not secure (https) addresses."},
    {"NoPortText",               "No se ha podido abrir un puerto local para el inicio de sesión: %1",
                                 "No local port could be opened for the sign-in: %1"},
    {"CancelledText",            "Se ha cancelado el inicio de sesión.",
                                 "The sign-in was cancelled."},
    {"NotGrantedText",           "%1 no ha iniciado la sesión (no se ha concedido el acceso).",
                                 "%1 did not sign you in (access was not granted)."},
    {"NotSignedInText",          "%1 no ha iniciado la sesión (%2).",
                                 "%1 did not sign you in (%2)."},
    {"NoCodeReason",             "sin código",                        "no code"},
    {"TooLargeText",             "%1 ha enviado una respuesta demasiado grande para un inicio de sesión.",
                                 "%1 sent an answer far too large for a sign-in."},
    {"StoppedText",              "Se ha detenido la petición de inicio de sesión a %1.",
                                 "The sign-in request to %1 was stopped."},
    {"NoAnswerText",             "%1 no ha respondido a tiempo a la petición de inicio de sesión.",
                                 "%1 did not answer the sign-in request in time."},
    {"UnreachableText",          "No se ha podido contactar con %1 para iniciar sesión (%2).",
                                 "%1 could not be reached for signing in (%2)."},
    {"RefusedGrantText",         "%1 ya no acepta este inicio de sesión; inicie sesión de nuevo.",
                                 "%1 no longer accepts this sign-in; sign in again."},
    {"RefusedRequestText",       "%1 ha rechazado la petición de inicio de sesión (%2).",
                                 "%1 refused the sign-in request (%2)."},
    {"NoAccessTokenText",        "%1 ha enviado una respuesta sin token de acceso.",
                                 "%1 sent an answer without an access token."},
    {"NoRefreshTokenText",       "%1 no ha concedido un acceso duradero (sin token de renovación).",
                                 "%1 did not grant lasting access (no refresh token)."},
    {"InsecureTokenAddressText", "La dirección de inicio de sesión de %1 no es segura (https).",
                                 "The sign-in address of %1 is not a secure (https) address."},
    {"NoSignInText",             "No hay un inicio de sesión con %1 para esta cuenta; inicie sesión de nuevo.",
                                 "There is no sign-in with %1 for this account; sign in again."},
    // A check of a signed-in account; %1 is the account, %2 the provider.
    {"AccountNotSignedInText",   "La cuenta %1 no tiene una sesión iniciada con %2.",
                                 "The account %1 is not signed in with %2."},
    {"AccountKeyringSilentText", "El llavero no ha respondido; el inicio de sesión de %1 se "
                                 "vuelve a intentar en la próxima revisión.",
                                 "The keyring did not answer; the sign-in of %1 is tried again "
                                 "at the next check."},
    {"UnknownProviderText",      "La cuenta %1 inicia sesión con un proveedor desconocido (%2).",
                                 "The account %1 signs in with an unknown provider (%2)."},
    // The account check of a signed-in account.
    {"CheckNotSignedInText",     "La cuenta no tiene una sesión iniciada con su proveedor: pulse "
                                 "«Iniciar sesión con …».",
                                 "The account is not signed in with its provider: press "
                                 "“Sign in with …”."},
    {"CheckKeyringSilentText",   "El llavero no ha respondido; vuelva a verificar la cuenta "
                                 "dentro de un momento.",
                                 "The keyring did not answer; check the account again in a "
                                 "moment."},
    // The pages the browser shows at the end.
    {"PageSignedIn",             "Zumbex ha iniciado la sesión. Puede cerrar esta ventana y volver al programa.",
                                 "Zumbex is signed in. You may close this window and return to the program."},
    {"PageNotCompleted",         "El inicio de sesión no se ha completado. Puede cerrar esta ventana.",
                                 "The sign-in did not complete. You may close this window."},
    {"PageTooLarge",             "Petición demasiado grande.",        "Request too large."},
    {"PageNotAnAnswer",          "Esto no es una respuesta de inicio de sesión.",
                                 "Not a sign-in answer."},
    {"PageNothingHere",          "Aquí no hay nada.",                 "Nothing here."},
    {"PageOtherSignIn",          "Esta respuesta no pertenece al inicio de sesión en curso.",
                                 "This answer does not belong to the sign-in in progress."},
};
// clang-format on

} // namespace

std::span<const l10n::TextRow> signInTexts()
{
    // The span covers the static table, so it stays valid for the whole run.
    return kSignInTexts;
}

QString signInText(QStringView name, int idioma)
{
    // The language number is passed on unchanged, and l10n::text picks the column.
    return l10n::text(kSignInTexts, name, idioma);
}

QString signInAgainBalloonText(int idioma, const QString &account)
{
    // One account is wrapped in a one-element list, so both overloads give the same text for it:
    // "Work" shows as "<Work>".
    return signInAgainBalloonText(idioma, QStringList {account});
}

QString signInAgainBalloonText(int idioma, const QStringList &accounts)
{
    // The balloon texts are written in capitals without accents, unlike the table's texts, and the
    // bracketed account list fills their single placeholder. In English, {"Work", "Home"} gives
    // "SIGN IN AGAIN WITH THE PROVIDER FOR <Work>, <Home>".
    return l10n::isSpanish(idioma)
        ? QStringLiteral("INICIE SESION DE NUEVO CON EL PROVEEDOR PARA %1").arg(named(accounts))
        : QStringLiteral("SIGN IN AGAIN WITH THE PROVIDER FOR %1").arg(named(accounts));
}

// forThisRunOnly adds a sentence saying the sign-in lasts only until the program ends, for when no
// keyring holds it.
QString signedInText(int idioma, const QString &address, bool forThisRunOnly)
{
    const bool spanish = l10n::isSpanish(idioma);
    // Without an address the text is just "Signed in" (or its Spanish form); with one it is
    // "Signed in as" followed by the address.
    QString text = address.isEmpty()
        ? (spanish ? QStringLiteral("Sesión iniciada") : QStringLiteral("Signed in"))
        : (spanish ? QStringLiteral("Sesión iniciada como %1") : QStringLiteral("Signed in as %1"))
              .arg(address);
    if (forThisRunOnly) {
        // Appended as a second sentence starting with ". ", so the English text reads "Signed in
        // as <address>. Without a keyring, the sign-in is kept only until the program ends."
        text += spanish ? QStringLiteral(". Sin llavero, la sesión se guarda solo hasta que se "
                                         "cierre el programa.")
                        : QStringLiteral(". Without a keyring, the sign-in is kept only until "
                                         "the program ends.");
    }
    return text;
}

QString keyringSilentBalloonText(int idioma, const QStringList &accounts)
{
    // Built like signInAgainBalloonText: the bracketed account list fills the single placeholder,
    // in capitals and without accents.
    return l10n::isSpanish(idioma)
        ? QStringLiteral("EL LLAVERO NO RESPONDE; SE REINTENTARA %1 EN LA PROXIMA REVISION")
              .arg(named(accounts))
        : QStringLiteral("THE KEYRING DID NOT ANSWER; %1 WILL BE TRIED AGAIN AT THE NEXT CHECK")
              .arg(named(accounts));
}

} // namespace zumbex::auth
