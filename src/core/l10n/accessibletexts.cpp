/*
 * Holds, for each window, the names and descriptions a screen reader speaks for its controls,
 * keyed by each control's objectName, and looks them up. Each public lookup first finds the row by
 * a linear, case-sensitive scan, then picks the Spanish or English column through
 * isSpanish(idioma), so idioma 0 gives Spanish and any other value English. accessibleName drops
 * the mnemonic marks, accessibleMnemonic returns the marked letter and accessibleHelp returns the
 * description. The tables are constexpr arrays of string literals, so the spans handed out stay
 * valid for the whole run. A control with no row gives an empty string or a null QChar.
 */
#include "core/l10n/accessibletexts.h"

#include "core/l10n/texts.h"

#include <QLatin1String>

namespace zumbex::l10n {

namespace {

// "&" marks the mnemonic of a main button (Alt and that letter press it);
// it is not part of the name. Fields that share a visible label ("Port", "User" on both servers)
// say which server they belong to; symbol-only buttons get words.
// clang-format off
constexpr AccessibleRow kConfiguration[] = {
    {"DBLookupComboBox1",  "Cuenta de correo",              "Mail account",
     "La cuenta cuyos datos se muestran",                   "The account whose settings are shown"},
    {"DBEdit11",           "Nombre de la nueva cuenta",     "Name of the new account"},
    {"SpeedButton1",       "&Insertar cuenta",              "&Add account"},
    {"SpeedButton2",       "&Borrar cuenta",                "&Delete account"},
    {"uentas",             "&Verificar y validar cuenta",   "&Verify and validate account",
     "Comprueba los servidores y guarda la cuenta",         "Checks the servers and saves the account"},
    {"SpeedButton3",       "Preajuste GMAIL POP",           "GMAIL POP preset",
     "Rellena los servidores y puertos de GMAIL por POP",   "Fills in the GMAIL servers and ports for POP"},
    {"SpeedButton11",      "Preajuste GMAIL IMAP",          "GMAIL IMAP preset",
     "Rellena los servidores y puertos de GMAIL por IMAP",  "Fills in the GMAIL servers and ports for IMAP"},
    {"SpeedButton14",      "Preajuste OUTLOOK POP",         "OUTLOOK POP preset",
     "Rellena los servidores y puertos de OUTLOOK por POP", "Fills in the OUTLOOK servers and ports for POP"},
    {"SpeedButton15",      "Preajuste OUTLOOK IMAP",        "OUTLOOK IMAP preset",
     "Rellena los servidores y puertos de OUTLOOK por IMAP", "Fills in the OUTLOOK servers and ports for IMAP"},
    {"DBEdit9",            "Nombre para Email",             "Full name",
     "El nombre que se muestra en el correo",               "The name shown in the mail"},
    {"DBEdit10",           "Email",                         "Email"},
    {"DBEdit1",            "Servidor POP/IMAP",             "POP/IMAP server"},
    {"DBEdit2",            "Puerto POP/IMAP",               "POP/IMAP port"},
    {"DBCheckBox2",        "TLS POP/IMAP",                  "POP/IMAP TLS",
     "Conexión segura con el servidor POP/IMAP",            "Secure connection to the POP/IMAP server"},
    {"DBCheckBox1",        "IMAP",                          "IMAP",
     "El servidor de entrada usa IMAP en lugar de POP3",    "The incoming server speaks IMAP instead of POP3"},
    {"DBEdit3",            "Usuario POP/IMAP",              "POP/IMAP user"},
    {"DBAdvMaskEdit1",     "Password POP/IMAP",             "POP/IMAP password"},
    {"SpeedButton12",      "Mostrar password POP/IMAP",     "Show POP/IMAP password",
     "Muestra la contraseña mientras se mantiene pulsado",  "Shows the password while held down"},
    {"DBEdit5",            "Servidor SMTP",                 "SMTP server"},
    {"DBEdit6",            "Puerto SMTP",                   "SMTP port"},
    {"DBCheckBox3",        "TLS/SSL SMTP",                  "SMTP TLS/SSL",
     "Conexión segura con el servidor SMTP",                "Secure connection to the SMTP server"},
    {"DBEdit7",            "Usuario SMTP",                  "SMTP user"},
    {"DBAdvMaskEdit2",     "Password SMTP",                 "SMTP password"},
    {"SpeedButton13",      "Mostrar password SMTP",         "Show SMTP password",
     "Muestra la contraseña mientras se mantiene pulsado",  "Shows the password while held down"},
    {"AdvGlassButton1",    "&Copiar usuario y password POP/IMAP", "&Copy POP/IMAP user and password",
     "Copia el usuario y la contraseña POP/IMAP a los campos SMTP",
     "Copies the POP/IMAP user and password to the SMTP fields"},
    {"DBComboBox1",        "Aspecto de los avisos de la cuenta", "Alert style of the account"},
    {"watchedFoldersButton", "Leer las carpetas del servidor", "Read the server's folders",
     "Muestra las carpetas IMAP de la cuenta para elegir las que se vigilan",
     "Lists the account's IMAP folders to choose those to watch"},
    {"watchedFolders",     "Carpetas vigiladas",            "Watched folders"},
    {"authenticationChoice", "Autenticación",               "Authentication"},
    {"signInButton",       "Iniciar sesión con el proveedor", "Sign in with the provider",
     "Abre la página de inicio de sesión del proveedor en el navegador",
     "Opens the provider's sign-in page in the browser"},
    {"cancelSignInButton", "Cancelar inicio de sesión",     "Cancel sign-in"},
    {"Minutos",            "Revisar correo cada (minutos)", "Check for mail every (minutes)"},
    {"Segundos",           "Duración de los avisos (segundos)", "Alert duration (seconds)"},
    {"Brillo1",            "Brillo del aviso en espera (0-255)", "Waiting alert brightness (0-255)"},
    {"Brillo2",            "Brillo del aviso activo (0-255)", "Active alert brightness (0-255)"},
    {"Estilo_Global",      "Aspecto visual del programa",   "Program visual style"},
    {"Idioma",             "Idioma",                        "Language"},
    {"NxNumberEdit1",      "Avisar cumpleaños antes de (días)", "Notify birthdays before (days)"},
    {"NxNumberEdit2",      "Avisar recordatorios antes de (días)", "Notify reminders before (days)"},
    {"Sonido",             "Sonido de los avisos",          "Alert sound"},
    {"SpeedButton4",       "Escuchar el sonido",            "Play the sound"},
    {"SpeedButton5",       "&Mostrar aviso de prueba",      "&Show a test alert"},
    {"Forma_Avisos",       "Presentación de avisos",        "Showing alerts"},
    {"Forma_Avisos2",      "Desaparición de avisos",        "Hiding alerts"},
    {"Localizacion",       "Localización de avisos",        "Alert location"},
    {"NextDBGrid2",        "Entidades bloqueadas",          "Blocked entities",
     "Remitentes y dominios cuyos avisos no se muestran",   "Senders and domains whose alerts are not shown"},
    {"SpeedButton17",      "Añadir entidad bloqueada",      "Add blocked entity"},
    {"SpeedButton19",      "Borrar entidad bloqueada",      "Delete blocked entity"},
    {"SpeedButton20",      "Guardar entidad bloqueada",     "Save blocked entity"},
    {"NextDBGrid3",        "Fechas de cumpleaños",          "Birthday dates"},
    {"SpeedButton8",       "Añadir cumpleaños",             "Add birthday"},
    {"SpeedButton7",       "Borrar cumpleaños",             "Delete birthday"},
    {"SpeedButton16",      "Guardar cumpleaños",            "Save birthday"},
    {"NextDBGrid4",        "Recordatorios de eventos",      "Event reminders"},
    {"SpeedButton10",      "Añadir evento",                 "Add event"},
    {"SpeedButton9",       "Borrar evento",                 "Delete event"},
    {"SpeedButton18",      "Guardar evento",                "Save event"},
    {"Fichero_Contactos",  "Fichero o carpeta de contactos", "Contacts file or folder"},
    {"Fichero_Calendario", "Fichero o carpeta de calendario", "Calendar file or folder"},
    {"ContactsFile",       "Elegir fichero de contactos",   "Choose contacts file"},
    {"ContactsFolder",     "Elegir carpeta de contactos",   "Choose contacts folder"},
    {"CalendarFile",       "Elegir fichero de calendario",  "Choose calendar file"},
    {"CalendarFolder",     "Elegir carpeta de calendario",  "Choose calendar folder"},
    // The clear button Qt adds to a path field (its action's own name).
    {"_q_qlineeditclearaction", "Vaciar el campo",          "Clear the field"},
};

// Rows for the history window: the search field, its button and the grid of recorded messages. The
// grid's description lists the keys it answers to, which its name alone would not tell.
constexpr AccessibleRow kHistory[] = {
    {"Busqueda",           "Buscar",                        "Search",
     "Muestra los mensajes cuyo remitente o asunto contienen el texto",
     "Shows the messages whose sender or subject contain the text"},
    {"BusquedaRightButton", "Buscar ahora",                 "Search now"},
    {"DBGrid1",            "Mensajes registrados",          "Recorded messages",
     "Intro abre el mensaje; Supr borra el registro",       "Enter opens the message; Delete removes the record"},
};

// Rows for the message viewer. Its "SpeedButton1" is a different control from the configuration
// window's control of the same name. Each window passes its own table, so the two rows never meet
// in one search.
constexpr AccessibleRow kViewer[] = {
    {"Visor_HTML",         "Texto del mensaje",             "Message text"},
    {"SpeedButton1",       "&Llamar a programa de correo",  "&Call to mail program",
     "Abre el programa de correo predeterminado",           "Opens the default mail program"},
};

// Names for windows and parts that are built in code: the alert with its menu and close button,
// the reminder, the balloon, the splash, and the window shown instead of the tray icon with its
// parts. Any window may search this table as well as its own.
constexpr AccessibleRow kShared[] = {
    {"AlertDropDown",      "Menú del aviso",                "Alert menu",
     "Marcar como leídos, bloquear remitente o dominio",    "Mark as read, block the sender or the domain"},
    {"AlertClose",         "Cerrar aviso",                  "Close alert"},
    {"AlertWindow",        "Aviso",                         "Alert",
     "Los últimos avisos se vuelven a mostrar desde el menú de la bandeja: Mostrar últimos avisos",
     "The last alerts show again from the tray menu: Show last alerts"},
    {"ReminderWindow",     "Recordatorio",                  "Reminder"},
    {"BalloonClose",       "Cerrar mensaje",                "Close message"},
    {"ULTIMOSAVISOS1",     "Mostrar últimos avisos",        "Show last alerts",
     "Vuelve a mostrar los avisos de la última revisión",   "Shows the alerts of the last check again"},
    {"TSplash",            "ZUMBEX",                        "ZUMBEX"},
    {"NoTrayWindow",       "ZUMBEX",                        "ZUMBEX",
     "Las órdenes del menú de la bandeja",                  "The commands of the tray menu"},
    {"message",            "Mensajes",                      "Messages"},
    {"trayState",          "Estado",                        "State"},
};
// clang-format on

const AccessibleRow *find(std::span<const AccessibleRow> table, QStringView control)
{
    // Linear scan; each table holds a few dozen rows at most. The first row whose control matches
    // is returned, so a second row with the same control name in the same table would never be
    // reached.
    for (const AccessibleRow &row : table) {
        // Exact, case-sensitive comparison of the objectName with the ASCII key, so "speedButton1"
        // would not find "SpeedButton1".
        if (control == QLatin1String(row.control))
            return &row;
    }
    // No row: each caller turns this into an empty QString or a null QChar.
    return nullptr;
}

} // namespace

// Each span takes its size from its array, so a row added to a table is seen here with no other
// change.
std::span<const AccessibleRow> configurationAccessibleTexts()
{
    return kConfiguration;
}

std::span<const AccessibleRow> historyAccessibleTexts()
{
    return kHistory;
}

std::span<const AccessibleRow> viewerAccessibleTexts()
{
    return kViewer;
}

std::span<const AccessibleRow> sharedAccessibleTexts()
{
    return kShared;
}

// Example: "&Insertar cuenta" with idioma 0 gives "Insertar cuenta". Every "&" is removed, not
// only the first, and an unknown control gives an empty string.
QString accessibleName(std::span<const AccessibleRow> table, QStringView control, int idioma)
{
    const AccessibleRow *row = find(table, control);
    if (!row)
        return {};
    // fromUtf8 is needed because the Spanish literals carry accents and ñ (for example "Menú del
    // aviso"), which Latin-1 decoding would garble.
    return QString::fromUtf8(isSpanish(idioma) ? row->spanish : row->english)
        .remove(QLatin1Char('&'));
}

QChar accessibleMnemonic(std::span<const AccessibleRow> table, QStringView control, int idioma)
{
    const AccessibleRow *row = find(table, control);
    if (!row)
        return {};
    const QString name = QString::fromUtf8(isSpanish(idioma) ? row->spanish : row->english);
    // Only the first "&" counts. Rows without one, such as "Cuenta de correo", give -1 here.
    const qsizetype mark = name.indexOf(QLatin1Char('&'));
    // Traced: "&Verify and validate account" has mark 0 and a size well above 1, so the result is
    // 'V'. A name ending in "&" fails mark + 1 < size and, like a name with no mark, gives a null
    // QChar. toUpper makes the letter a capital whatever case the table uses.
    return mark >= 0 && mark + 1 < name.size() ? name.at(mark + 1).toUpper() : QChar();
}

// Rows written with three fields keep the default empty help strings. Such a control and an
// unknown control therefore both give an empty QString here, and the result alone does not tell
// them apart.
QString accessibleHelp(std::span<const AccessibleRow> table, QStringView control, int idioma)
{
    const AccessibleRow *row = find(table, control);
    if (!row)
        return {};
    return QString::fromUtf8(isSpanish(idioma) ? row->spanishHelp : row->englishHelp);
}

} // namespace zumbex::l10n
