#include "core/settings/preferenceload.h"

#include "core/settings/preferences.h"
#include "core/store/storehealth.h"

namespace zumbex::settings {

std::optional<QString> loadPreferences(Preferences &store, LoadedPreferences &into)
{
    if (!store.isReadable()) {
        store::StoreHealth::instance().reportPreferencesUnreadable(Preferences::filePath());
        if (into.complete)
            return std::nullopt;
        // Nothing is read from the file and nothing written to it: the
        // reads below give the defaults.
    }
    // In this order; each value lands in the loaded copy as soon as it is
    // read, so a value of the wrong kind leaves the later ones as they were.
    try {
        into.MINUTOS_CHECKMAIL = store.integer(QStringLiteral("MINUTOS_CHECKMAIL"), 5);
        into.intervaloMs = qint64(into.MINUTOS_CHECKMAIL) * 60000;
        into.SEGUNDOS_AVISO = qint64(store.integer(QStringLiteral("SEGUNDOS_AVISO"), 30)) * 1000;
        into.BRILLO1 = store.integer(QStringLiteral("BRILLO1"), 170);
        into.BRILLO2 = store.integer(QStringLiteral("BRILLO2"), 250);
        into.CERRAR_AVISO = store.boolean(QStringLiteral("CERRAR AVISO"), true);
        into.Sonido_Aviso = store.boolean(QStringLiteral("Sonido_Aviso"), true);
        into.Fichero_Sonido = store.text(QStringLiteral("Fichero_Sonido"), QStringLiteral("Tada"));
        into.Aparicion = store.integer(QStringLiteral("Aparicion"), 0);
        into.Desaparicion = store.integer(QStringLiteral("Desaparicion"), 0);
        into.Skin = store.text(QStringLiteral("Skin"), QStringLiteral("Blue"));
        into.Check_Email = store.boolean(QStringLiteral("Check_Email"), true);
        into.Iniciar_Windows = store.boolean(QStringLiteral("Iniciar_Windows"), true);
        into.Idioma = store.integer(QStringLiteral("Idioma"), defaultLanguageIndex());
        into.Cumple_Contactos = store.boolean(QStringLiteral("Cumple_Contactos"), false);
        into.Eventos_Calendario = store.boolean(QStringLiteral("Eventos_Calendario"), false);
        into.Dias_Cumple = store.integer(QStringLiteral("Dias_Cumple"), 1);
        into.Dias_Calendario = store.integer(QStringLiteral("Dias_Calendario"), 1);
        into.Localizacion = store.integer(QStringLiteral("Localizacion"), 1);
        into.Modo_discreto = store.boolean(QStringLiteral("Modo_discreto"), false);
        into.AVISO_INMEDIATO = store.boolean(QStringLiteral("AVISO_INMEDIATO"), true);
    } catch (const PreferenceTypeError &error) {
        store.sync();
        return error.message();
    }
    store.sync();
    into.complete = true;
    return std::nullopt;
}

} // namespace zumbex::settings
