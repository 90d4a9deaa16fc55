#include "core/l10n/texts.h"

#include <QLatin1String>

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
};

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
    {"CheckBox3",          "Iniciar con Windows",                "Start with Windows"},
    {"modo_discreto",      "Modo discreto al revisar cuentas de correo",
                           "Discreet mode to check email accounts"},
    {"Splash",             "Pantalla bienvenida al iniciar el programa",
                           "Splash Screen at startup"},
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

constexpr TextRow kViewerTexts[] = {
    {"Label_desde",  "Desde:",                      "From:"},
    {"Label_asunto", "Asunto:",                     "Subject:"},
    {"Label_para",   "Para:",                       "To:"},
    {"SpeedButton1", "Llamar a Programa de Correo", "Call to Mail Program"},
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
    const char *name;
    QString ProgramTexts::*member;
};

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
};

} // namespace

bool isSpanish(int idioma)
{
    return idioma == 0;
}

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

QString text(std::span<const TextRow> table, QStringView name, int idioma)
{
    for (const TextRow &row : table) {
        if (name == QLatin1String(row.name))
            return QString::fromUtf8(isSpanish(idioma) ? row.spanish : row.english);
    }
    return {};
}

ProgramTexts programTextsFor(int idioma)
{
    ProgramTexts texts;
    for (const ProgramMember &m : kProgramMembers)
        texts.*m.member = text(programTexts(), QString::fromLatin1(m.name), idioma);
    texts.VerifyFailedText = text(configurationTexts(), u"VerifyFailedText", idioma);
    texts.PopFailedText = text(configurationTexts(), u"PopFailedText", idioma);
    return texts;
}

} // namespace zumbex::l10n
