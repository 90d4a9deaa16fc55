#pragma once

#include "core/l10n/texts.h"

#include <QString>

namespace zumbex {

// The loaded copies of the preferences (zero/false/empty before the first load).
struct LoadedPreferences
{
    int MINUTOS_CHECKMAIL = 0;
    qint64 intervaloMs = 0; // poll timer interval: MINUTOS_CHECKMAIL × 60000
    qint64 SEGUNDOS_AVISO = 0; // kept in milliseconds: the stored value × 1000
    int BRILLO1 = 0;
    int BRILLO2 = 0;
    bool CERRAR_AVISO = false; // stored as "CERRAR AVISO"
    bool Sonido_Aviso = false;
    QString Fichero_Sonido;
    int Aparicion = 0;
    int Desaparicion = 0;
    QString Skin;
    bool Check_Email = false;
    bool Iniciar_Windows = false;
    int Idioma = 0;
    bool Cumple_Contactos = false;
    bool Eventos_Calendario = false;
    int Dias_Cumple = 0;
    int Dias_Calendario = 0;
    int Localizacion = 0;
    bool Modo_discreto = false;
    // Instant alerts: IMAP accounts wait in IDLE and a change starts a cycle.
    bool AVISO_INMEDIATO = true;
    QString mailProgramPath; // the default mail program, full path or empty
    bool complete = false; // a load has read every value at least once
};

// Program-wide state shared by the windows of the UI thread.
struct Variables
{
    LoadedPreferences preferences;
    l10n::ProgramTexts texts;
};

// The one program-wide instance. Used from the UI thread only.
Variables &variables();

} // namespace zumbex
