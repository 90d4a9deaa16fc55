#pragma once

#include "core/l10n/texts.h"

#include <QString>

namespace zumbex {

// The loaded copies of the preferences (zero/false/empty before the first load).
struct LoadedPreferences
{
    int pollMinutes = 0; // MINUTOS_CHECKMAIL
    qint64 pollIntervalMs = 0; // poll timer interval: MINUTOS_CHECKMAIL × 60000
    qint64 alertDisplayMs = 0; // SEGUNDOS_AVISO, kept in milliseconds: the stored value × 1000
    int restingOpacity = 0; // BRILLO1: an alert's opacity while the mouse is elsewhere
    int hoverOpacity = 0; // BRILLO2: an alert's opacity while the mouse is over it
    bool seenOnClose = false; // CERRAR AVISO: closing an alert settles its message
    bool playSound = false; // Sonido_Aviso
    QString soundName; // Fichero_Sonido
    int showEffect = 0; // Aparicion: 0 fade in, other slide in
    int hideEffect = 0; // Desaparicion: 0 fade out, other slide out
    QString skinName; // Skin
    bool clickOpensMailProgram = false; // Check_Email
    bool startAtLogon = false; // Iniciar_Windows
    int language = 0; // Idioma
    bool importBirthdays = false; // Cumple_Contactos
    bool importEvents = false; // Eventos_Calendario
    int birthdayLeadDays = 0; // Dias_Cumple
    int eventLeadDays = 0; // Dias_Calendario
    int stackCorner = 0; // Localizacion: 0 top right, other bottom right
    bool discreetMode = false; // Modo_discreto
    // AVISO_INMEDIATO: IMAP accounts wait in IDLE and a change starts a cycle.
    bool instantAlerts = true;
    // NO_MOLESTAR: no alert windows and no sound while the desktop asks for
    // quiet (Do Not Disturb, a full-screen window).
    bool respectQuiet = true;
    // Estilo_Avisos: 0 by the platform, 1 own alert windows, 2 the desktop's
    // notifications.
    int alertStyle = 0;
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
