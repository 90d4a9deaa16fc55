/*
 * Keeps the program's interface texts as tables of rows, one table per window plus one for shared
 * program texts and one for messages; each row holds a name, a Spanish text and an English text.
 * text() scans a table linearly for the name and decodes the chosen column from UTF-8, giving an
 * empty string when no row matches; message() is text() over the message table. programTextsFor()
 * fills a ProgramTexts struct in one pass through kProgramMembers, which pairs row names with
 * pointers to the struct's members, and then adds three texts from other tables. locale() and
 * shortDateText() format dates to match the language, and every choice of language goes through
 * isSpanish().
 */
#include "core/l10n/texts.h"

#include <QDate>
#include <QLatin1String>
#include <QLocale>

namespace zumbex::l10n {

namespace {

// The texts are used exactly as written: blanks at either end, capitals,
// missing accents and the markup tags of the English reminder texts matter.
// The English reminder texts fill the same slots as the Spanish ones:
// "BIRTHDAY ON <date> " / "<n> DAY(S) LEFT" (bold, underlined) / "TURNS <age>".
// The alert layer recognises reminders by the leading "**" of their caption
// and birthdays by "***", and strips the prefix by its length.

// clang-format off
constexpr TextRow kProgramTexts[] = {
    {"MarkReadText",          "Marcar como Leidos",                 "Mark read Alerts"},
    {"MarkAllReadText",       "Marcar como Leidos <Todos>",         "Mark all read Alerts"},
    {"BlockSenderText",       "Bloquear Alertas de este remitente", "Block Alerts from this sender"},
    {"BlockDomainText",       "Bloquear avisos de",                 "Block Alerts from "},
    {"FromLabel",             "Desde: ",                            "From: "},
    {"DateTimeLabel",         "Fecha/Hora: ",                       "Date/Time: "},
    {"SubjectLabel",          "Asunto: ",                           "Subject: "},
    {"ViewerDateLabel",       "Fecha:  ",                           "Date:  "},
    {"ConnectFailedText",     "IMPOSIBLE CONECTAR CON <",           "UNABLE TO CONNECT <"},
    {"WarningTitle",          "ATENCION",                           "WARNING"},
    {"CommProblemText",       "Hubo problemas en la comunicacion",  "Communication Problems"},
    {"HelpFileName",          "\\ZUMBEX_ES.CHM",                    "\\ZUMBEX_EN.CHM"},
    {"EventCaptionPrefix",    "** RECORDATORIO DE ",                "** REMINDER OF "},
    {"EventDatePrefix",       "PREVISTO PARA EL ",                  "EVENT ON "},
    {"EventDaysPrefix",       "FALTAN ",                            "<BR><B><U>"},
    {"DaysSuffix",            " DIAS",                              " DAY(S) LEFT</U></B>"},
    {"BirthdayCaptionPrefix", "*** CUMPLEAÑOS DE ",                 "*** BIRTHDAY OF "},
    {"BirthdayDatePrefix",    "PREVISTO PARA EL ",                  "BIRTHDAY ON "},
    {"BirthdayDaysPrefix",    "FALTAN ",                            "<BR><B><U>"},
    {"AgePrefix",             "CUMPLIRÁ ",                          "TURNS "},
    {"AgeSuffix",             " AÑOS",                              ""},
    {"MarkReadOnServerText",  "Marcar como leído en el servidor",   "Mark as read on the server"},
    {"ServerActionFailedText", "No se pudo actuar en el servidor",  "The server could not do it"},
    {"DeleteOnServerText",    "Borrar",                             "Delete"},
    {"MoveToJunkText",        "Mover a correo no deseado",          "Move to Junk"},
    {"DeleteOnPopServerText", "Borrar en el servidor",              "Delete on the server"},
    {"PermanentDeleteText",   "¿Borrar definitivamente en el servidor? El servidor no tiene carpeta Papelera.",
                              "Delete permanently on the server? The server has no Trash folder."},
    {"DoNotAskAgainText",     "No volver a preguntar",              "Do not ask again"},
};

// Main window texts, keyed by the object names of its menu entries. "Caption" also exists in
// kConfigurationTexts with other wording. Each lookup searches only the table it is given, so the
// two rows never clash.
constexpr TextRow kMainWindowTexts[] = {
    {"Caption",                 "ZUMBEX - ",                 "ZUMBEX - "},
    {"C2",                      "CONFIGURACION",             "CONFIGURATION"},
    {"ADQUIRIRDATOSOUTLOOK1",   "ADQUIRIR DATOS DE AGENDA",  "ACQUIRE CONTACTS AND CALENDAR"},
    {"AYUDA1",                  "AYUDA",                     "HELP"},
    {"SALIR",                   "SALIR",                     "EXIT"},
    {"VERMENSAJESREGISTRADOS1", "VER MENSAJES REGISTRADOS",  "SHOW RECORDED MESSAGES"},
    {"REVISARBUZONESDECORREO1", "REVISAR BUZONES DE CORREO", "REVIEW MAILBOXES"},
};

// Label7 and Label8 keep a gap for the number edits: eleven blanks in Spanish,
// fifteen in English.
constexpr TextRow kConfigurationTexts[] = {
    {"Caption",            "CONFIGURACION ALERTAS DE CORREO - ", "SETUP MAIL ALERTS - "},
    {"VerifyFailedText",   "IMPOSIBLE CONECTAR CON <",           "UNABLE TO CONNECT WITH <"},
    {"PopFailedText",      "NO SE HA PODIDO CONECTAR A <",       "NOT CONNECT TO <"},
    {"Label2",             "CUENTAS DE CORREO",                  "EMAIL ACCOUNTS"},
    {"SpeedButton1",       "Insertar Cuenta",                    "Insert Account"},
    {"SpeedButton2",       "Borrar Cuenta",                      "Delete Account"},
    {"uentas",             "Verificar y Validar Cuenta",         "Verify and Validate Account"},
    {"Label24",            "Nombre para Email",                  "Full Name"},
    {"Label25",            "Email",                              "Email"},
    {"Label9",             "Servidor POP/IMAP",                  "POP/IMAP Server"},
    {"Label14",            "Usuario",                            "User"},
    {"Label17",            "Puerto",                             "Port"},
    {"Label20",            "Servidor SMTP",                      "SMTP Server"},
    {"Label19",            "Usuario",                            "User"},
    {"Label21",            "Puerto",                             "Port"},
    {"AdvGlassButton1",    "Usuario y Password POP/IMAP",        "POP/IMAP User and Password"},
    {"Label5",             "Aspecto Mensajes de la Cuenta ",     "Appearance Visual Messages"},
    {"Label23",            "Preajustes",                         "Presets"},
    {"Speedbutton5",       "MOSTRAR AVISO",                      "SHOW ALERT"},
    {"actOnServer",        "Actuar en el servidor",              "Act on the server"},
    {"watchedFoldersButton", "Carpetas…",                        "Folders…"},
    {"lblTime",            "Revisar correo cada",                "Check for mail every"},
    {"Label1",             "Duracion avisos:",                   "Duration mail alerts:"},
    {"Label11",            "Seg.",                               "Sec."},
    {"Label3",             "Brillo de Aviso en espera",          "Waiting brightness Alert"},
    {"Label4",             "Brillo de Aviso activo",             "Alert brightness active"},
    {"Label15",            "Aspecto Visual de Programa",         "Visual Appearance Program"},
    {"Label6",             "Idioma",                             "Language"},
    {"Cerrar_Aviso",       "No repetir Aviso al cerrarlo",       "Do not repeat the close Alert"},
    {"CheckBox1",          "Eminir Sonido de Nuevos Email",      "New Email Sound"},
    {"CheckBox2",          "Abrir programa de correo al hacer click en la Alerta",
                           "Open default email program by clicking on the Alert"},
    {"CheckBox3",          "Arrancar al iniciar sesión",         "Start when I log in"},
    {"modo_discreto",      "Modo discreto al revisar cuentas de correo",
                           "Discreet mode to check email accounts"},
    {"Splash",             "Pantalla bienvenida al iniciar el programa",
                           "Splash Screen at startup"},
    {"AVISO_INMEDIATO",    "Aviso inmediato (IMAP IDLE)",        "Instant alerts (IMAP IDLE)"},
    {"NO_MOLESTAR",        "Respetar No molestar y las ventanas a pantalla completa",
                           "Respect Do Not Disturb and full-screen windows"},
    {"Estilo_Avisos",      "Avisos como notificaciones del escritorio",
                           "Alerts as the desktop's notifications"},
    {"Forma_Avisos",       "Presentacion Avisos",                "Showing Alerts"},
    {"Forma_Avisos.0",     "Aparicion Gradual",                  "Fade"},
    {"Forma_Avisos.1",     "Aparicion Lateral",                  "Slide"},
    {"Forma_Avisos2",      " ",                                  "Hiding Alerts"},
    {"Forma_Avisos2.0",    "Desaparicion Gradual",               "Fade"},
    {"Forma_Avisos2.1",    "Desaparicion Lateral",               "Slide"},
    {"Localizacion",       "Localizacion Avisos",                "Alert Localization"},
    {"Localizacion.0",     "Arriba/Derecha",                     "Top/Right"},
    {"Localizacion.1",     "Abajo/Derecha",                      "Botton/Right"},
    {"Idioma.0",           "Español",                            "Español"},
    {"Idioma.1",           "English",                            "English"},
    {"Label7",             "Avisar Cumpleaños antes de           dias ",
                           "Notify birthday before               days"},
    {"Label8",             "Avisar Recordatorios antes de           dias ",
                           "Notify reminders before               days"},
    {"Label27",            "ELEMENTOS BLOQUEADOS",               "BLOCKED ELEMENTS"},
    {"Label22",            "FECHAS DE CUMPLEAÑOS",               "DATES FOR BIRTHDAY"},
    {"Label26",            "RECORDATORIOS DE EVENTOS",           "REMINDERS OF EVENTS"},
    {"PALABRA.header",     "ENTIDADES BLOQUEADAS",               "BLOCKED ENTITIES"},
    {"NOMBRE.header",      "NOMBRE",                             "NAME"},
    {"FECHA.header",       "FECHA",                              "DATE"},
    {"ASUNTO.header",      "ASUNTO",                             "SUBJECT"},
    {"FECHAINICIO.header", "INICIO",                             "START"},
    {"FECHAFINAL.header",  "FINAL",                              "END"},
};

// Viewer labels and its button. "Label4" and "SpeedButton1" are also names in kConfigurationTexts,
// where Label4 is the active brightness label. A window must pass its own table, or it would get
// the other window's text.
constexpr TextRow kViewerTexts[] = {
    {"Label_desde",  "Desde:",                      "From:"},
    {"Label_asunto", "Asunto:",                     "Subject:"},
    {"Label_para",   "Para:",                       "To:"},
    {"SpeedButton1", "Llamar a Programa de Correo", "Call to Mail Program"},
    {"Label4",       "CC/CCO:",                     "CC/BCC:"},
};

// Messages, questions, status lines and sample texts of the windows and the
// tray. "%1", "%2" … are filled in by the caller.
constexpr TextRow kMessageTexts[] = {
    {"CheckingText",           "Revisando <",                        "Checking <"},
    {"VerifiedText",           "Cuenta <%1> Verificada y Validada correctamente",
                               "Account <%1> verified and validated"},
    {"AnomaliesTitle",         "ANOMALIAS DETECTADAS",               "PROBLEMS FOUND"},
    {"GapName",                "- Es necesario darle un nombre a esta CUENTA.",
                               "- This ACCOUNT needs a name."},
    {"GapDisplayName",         "- Es necesario asignar un NOMBRE para mostrar en el Email.",
                               "- A NAME to show in the email is needed."},
    {"GapEmail",               "- Es necesario asignar un EMAIL a esta cuenta.",
                               "- This account needs an EMAIL address."},
    {"GapStyle",               "- Es necesario asignar un ASPECTO VISUAL a esta cuenta.",
                               "- This account needs a VISUAL APPEARANCE."},
    {"GapPop",                 "- Es necesario asignar un SERVIDOR POP/IMAP.",
                               "- A POP/IMAP SERVER is needed."},
    {"GapPort",                "- Es necesario asignar un PUERTO POP/IMAP.",
                               "- A POP/IMAP PORT is needed."},
    {"GapUser",                "- Es necesario asignar un USUARIO POP/IMAP.",
                               "- A POP/IMAP USER is needed."},
    {"GapPassword",            "- Es necesario asignar un PASSWORD POP/IMAP.",
                               "- A POP/IMAP PASSWORD is needed."},
    {"GapSmtp",                "- Es necesario asignar un SERVIDOR SMTP.",
                               "- An SMTP SERVER is needed."},
    {"GapSmtpPort",            "- Es necesario asignar un PUERTO SMTP.",
                               "- An SMTP PORT is needed."},
    {"GapSmtpUser",            "- Es necesario asignar un USUARIO SMTP.",
                               "- An SMTP USER is needed."},
    {"GapSmtpPassword",        "- Es necesario asignar un PASSWORD SMTP.",
                               "- An SMTP PASSWORD is needed."},
    {"TryingPop",              "Conectando a Servidor POP <",        "Connecting to POP Server <"},
    {"TryingImap",             "Comprobando Servidor IMAP <",        "Checking IMAP Server <"},
    {"TryingSmtp",             "Conectando a Servidor SMTP <",       "Connecting to SMTP Server <"},
    {"ConnectedServer",        "Conectado correctamente a Servidor %1 <",
                               "Connected to %1 Server <"},
    {"FailedServer",           "Error en Servidor %1 <",             "Error on %1 Server <"},
    {"OnPort",                 "> en puerto ",                       "> on port "},
    {"ReasonAuthentication",   "El servidor no acepta el usuario o la contraseña.",
                               "The server does not accept the user name or the password."},
    {"ReasonCertificate",      "El certificado del servidor no es de confianza.",
                               "The server's certificate is not trusted."},
    {"ReasonFingerprint",      "Huella SHA-256 del certificado:",    "Certificate SHA-256 fingerprint:"},
    {"ReasonHostMismatch",     "El certificado del servidor está hecho para otro nombre de servidor.",
                               "The server's certificate was issued for another host name."},
    {"ReasonTimedOut",         "El servidor no ha respondido a tiempo.",
                               "The server did not answer in time."},
    {"ReasonConnection",       "El servidor rechaza la conexión o no se puede alcanzar.",
                               "The server refuses the connection or cannot be reached."},
    {"ReasonTls",              "No se ha podido establecer una conexión segura (TLS).",
                               "A secure (TLS) connection could not be made."},
    {"ReasonProtocol",         "El servidor ha respondido de forma inesperada.",
                               "The server answered in an unexpected way."},
    {"DeleteAccountQuestion",  "¿Borrar la cuenta <%1>?",            "Delete the account <%1>?"},
    {"UnsavedQuestion",        "La cuenta <%1> tiene cambios sin guardar.",
                               "The account <%1> has unsaved changes."},
    {"VerifyAndSave",          "Verificar y guardar",                "Verify and save"},
    {"DiscardChanges",         "Descartar cambios",                  "Discard changes"},
    {"KeepEditing",            "Seguir editando",                    "Keep editing"},
    {"AccountNamePlaceholder", "GMAIL, TRABAJO …",                   "GMAIL, WORK …"},
    {"FoldersFailed",          "No se ha podido leer la lista de carpetas: %1",
                               "The folder list could not be read: %1"},
    {"TestAlertFrom",          " Desde: Test Programa Zumbex <",     " From: Zumbex Test Program <"},
    {"TestAlertSubject",       " Asunto: Este es un mensaje de Prueba para activar Avisos",
                               " Subject: This is a test message to show alerts"},
    {"DeleteRecordQuestion",   "¿Borrar el registro?",               "Delete record?"},
    {"DeleteRecordAction",     "Borrar registro",                    "Delete record"},
    {"OpenMessageAction",      "Ver mensaje",                        "Show message"},
    {"BodyNoLongerKept",       "El texto de este mensaje ya no se conserva; solo quedan su remitente, su asunto y su fecha.",
                               "The text of this message is no longer kept; only its sender, subject and date remain."},
    {"MarkSeenAction",         "Marcar como leído",                  "Mark as read"},
    {"NoMailProgramText",      "No se ha encontrado ningún programa de correo predeterminado.",
                               "No default mail program was found."},
    {"TodayButton",            "Hoy",                                "Today"},
    {"NoDateButton",           "Sin fecha",                          "None"},
    {"NoHelpText",             "No se ha encontrado la página de ayuda %1.",
                               "The help page %1 was not found."},
    {"NoBrowserText",          "No hay ningún navegador para mostrar la ayuda. Ábrala con el programa que prefiera: %1",
                               "No web browser is available to show the help. Open it with a program of your choice: %1"},
    {"KeyringLockedText",      "No se puede abrir el fichero de datos %1: su clave se guarda "
                               "en el llavero del sistema, que está bloqueado o no responde. "
                               "Desbloquee el llavero (o inicie sesión en el escritorio) y "
                               "vuelva a iniciar Zumbex.",
                               "The data file %1 cannot be opened: its key is kept in the "
                               "system keyring, which is locked or does not answer. Unlock the "
                               "keyring (or log in to the desktop) and start Zumbex again."},
};

// The account and date headers start with eight blanks, the others with one.
constexpr TextRow kHistoryTexts[] = {
    {"CUENTAID",  "        CUENTA",     "        MAILBOX"},
    {"FECHA",     "        FECHA/HORA", "        DATE/TIME"},
    {"REMITENTE", " DESDE",             " FROM"},
    {"ASUNTO",    " ASUNTO",            " SUBJECT"},
};
// clang-format on

struct ProgramMember
{
    // Row name in kProgramTexts. It is plain ASCII and is turned into a QString with fromLatin1
    // before the lookup.
    const char *name;
    // Pointer to the ProgramTexts member that the row fills. programTextsFor assigns through it
    // with .*, so one loop covers every member listed.
    QString ProgramTexts::*member;
};

// One entry for each of the 28 rows of kProgramTexts, in the same order. A row added there reaches
// ProgramTexts only once it is paired here. A name misspelled here silently leaves its member
// empty, because text() returns an empty string for an unknown name.
constexpr ProgramMember kProgramMembers[] = {
    {"MarkReadText", &ProgramTexts::MarkReadText},
    {"MarkAllReadText", &ProgramTexts::MarkAllReadText},
    {"BlockSenderText", &ProgramTexts::BlockSenderText},
    {"BlockDomainText", &ProgramTexts::BlockDomainText},
    {"FromLabel", &ProgramTexts::FromLabel},
    {"DateTimeLabel", &ProgramTexts::DateTimeLabel},
    {"SubjectLabel", &ProgramTexts::SubjectLabel},
    {"ViewerDateLabel", &ProgramTexts::ViewerDateLabel},
    {"ConnectFailedText", &ProgramTexts::ConnectFailedText},
    {"WarningTitle", &ProgramTexts::WarningTitle},
    {"CommProblemText", &ProgramTexts::CommProblemText},
    {"HelpFileName", &ProgramTexts::HelpFileName},
    {"EventCaptionPrefix", &ProgramTexts::EventCaptionPrefix},
    {"EventDatePrefix", &ProgramTexts::EventDatePrefix},
    {"EventDaysPrefix", &ProgramTexts::EventDaysPrefix},
    {"DaysSuffix", &ProgramTexts::DaysSuffix},
    {"BirthdayCaptionPrefix", &ProgramTexts::BirthdayCaptionPrefix},
    {"BirthdayDatePrefix", &ProgramTexts::BirthdayDatePrefix},
    {"BirthdayDaysPrefix", &ProgramTexts::BirthdayDaysPrefix},
    {"AgePrefix", &ProgramTexts::AgePrefix},
    {"AgeSuffix", &ProgramTexts::AgeSuffix},
    {"MarkReadOnServerText", &ProgramTexts::MarkReadOnServerText},
    {"ServerActionFailedText", &ProgramTexts::ServerActionFailedText},
    {"DeleteOnServerText", &ProgramTexts::DeleteOnServerText},
    {"MoveToJunkText", &ProgramTexts::MoveToJunkText},
    {"DeleteOnPopServerText", &ProgramTexts::DeleteOnPopServerText},
    {"PermanentDeleteText", &ProgramTexts::PermanentDeleteText},
    {"DoNotAskAgainText", &ProgramTexts::DoNotAskAgainText},
};

} // namespace

// Only 0 is Spanish. Values such as 1, 2, -1 or any other all choose English, so an unset or
// unrecognised setting falls back to the English column.
bool isSpanish(int idioma)
{
    return idioma == 0;
}

// These accessors return views over constexpr arrays of literals: nothing is copied, and the spans
// stay valid for the whole run. Each window's code passes to text() the table that holds its own
// control names.
std::span<const TextRow> programTexts()
{
    return kProgramTexts;
}

std::span<const TextRow> mainWindowTexts()
{
    return kMainWindowTexts;
}

std::span<const TextRow> configurationTexts()
{
    return kConfigurationTexts;
}

std::span<const TextRow> viewerTexts()
{
    return kViewerTexts;
}

std::span<const TextRow> historyTexts()
{
    return kHistoryTexts;
}

// The table that message() searches. Its rows with "%1" or "%2" come back with the placeholders
// still in them, for the caller to fill.
std::span<const TextRow> messageTexts()
{
    return kMessageTexts;
}

// Example: message(u"DeleteAccountQuestion", 1) gives "Delete the account <%1>?". A name that no
// row of the message table has gives an empty string.
QString message(QStringView name, int idioma)
{
    return text(messageTexts(), name, idioma);
}

// shortDateText uses the same locale, so dates follow the language of the texts: es_ES for idioma
// 0 and en_GB for any other value.
QLocale locale(int idioma)
{
    // English with day/month/year dates, like the Spanish ones.
    return isSpanish(idioma) ? QLocale(QLocale::Spanish, QLocale::Spain)
                             : QLocale(QLocale::English, QLocale::UnitedKingdom);
}

// Takes the locale's short date pattern and makes sure its year has four digits, so dates read
// alike whatever year width the locale's own short pattern uses. For example, a pattern d/M/yy
// becomes d/M/yyyy, while dd/MM/yyyy is kept as it is.
QString shortDateText(QDate date, int idioma)
{
    const QLocale dates = locale(idioma);
    // dateFormat(QLocale::ShortFormat) gives the locale's own short pattern, which may use a
    // two-digit year.
    QString format = dates.dateFormat(QLocale::ShortFormat);
    // The check guards against doubling. replace() changes every "yy", so without it a pattern
    // that already holds "yyyy" would become "yyyyyyyy". A pattern with no year at all passes
    // through unchanged.
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    // Formats with the same locale that supplied the pattern, so any month or day names follow the
    // language as well.
    return dates.toString(date, format);
}

// Exact, case-sensitive match of the name against each row in order, and the first match wins. A
// name with no row gives an empty QString rather than the name itself, so a mistyped key shows up
// as blank text instead of failing.
QString text(std::span<const TextRow> table, QStringView name, int idioma)
{
    for (const TextRow &row : table) {
        // fromUtf8 is needed because the literals hold accents and ñ, as in "*** CUMPLEAÑOS DE ".
        // Each call builds a new QString.
        if (name == QLatin1String(row.name))
            return QString::fromUtf8(isSpanish(idioma) ? row.spanish : row.english);
    }
    // Also reached for an empty name, since no row in these tables has an empty name.
    return {};
}

// Builds every ProgramTexts member for one language in a single call, so callers can keep the
// struct and read its members instead of looking up each text. Example: idioma 0 gives
// MarkReadText "Marcar como Leidos" and DaysSuffix " DIAS"; idioma 1 gives "Mark read Alerts" and
// " DAY(S) LEFT</U></B>".
ProgramTexts programTextsFor(int idioma)
{
    // Starts from default-constructed members. Any member that neither kProgramMembers nor the
    // three lines below set stays an empty QString.
    ProgramTexts texts;
    // texts.*m.member writes the looked-up text into the member that the entry points at. The name
    // is widened from Latin-1 to match text()'s QStringView parameter.
    for (const ProgramMember &m : kProgramMembers)
        texts.*m.member = text(programTexts(), QString::fromLatin1(m.name), idioma);
    // VerifyFailedText and PopFailedText live in the configuration table, not in kProgramTexts.
    // The Spanish VerifyFailedText is the same as ConnectFailedText, but the English differs:
    // "UNABLE TO CONNECT WITH <" against "UNABLE TO CONNECT <".
    texts.VerifyFailedText = text(configurationTexts(), u"VerifyFailedText", idioma);
    texts.PopFailedText = text(configurationTexts(), u"PopFailedText", idioma);
    // CheckingText comes from the message table: "Revisando <" for idioma 0, "Checking <" for any
    // other value.
    texts.CheckingText = message(u"CheckingText", idioma);
    return texts;
}

} // namespace zumbex::l10n
