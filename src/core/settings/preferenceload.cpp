#include "core/settings/preferenceload.h"

#include "core/settings/preferences.h"
#include "core/store/storehealth.h"

#include <variant>

namespace zumbex::settings {

namespace {

using Value = std::variant<int, bool, QString>;

// A value of the row's kind, its default written back when missing.
Value readRow(Preferences &store, const PreferenceRow &row)
{
    switch (row.kind) {
    case PrefKind::Integer:
        return store.get(TypedPrefKey<int> {row.key});
    case PrefKind::Boolean:
        return store.get(TypedPrefKey<bool> {row.key});
    case PrefKind::Text:
        return store.get(TypedPrefKey<QString> {row.key});
    }
    return {};
}

// The loaded copy of a value (and the values derived from it).
void keep(LoadedPreferences &into, PrefKey key, const Value &value)
{
    const auto number = [&] {
        return std::get<int>(value);
    };
    const auto flag = [&] {
        return std::get<bool>(value);
    };
    const auto text = [&] {
        return std::get<QString>(value);
    };
    switch (key.index) {
    case Pref::MINUTOS_CHECKMAIL.index:
        into.pollMinutes = number();
        into.pollIntervalMs = qint64(number()) * 60000;
        break;
    case Pref::SEGUNDOS_AVISO.index:
        into.alertDisplayMs = qint64(number()) * 1000;
        break;
    case Pref::BRILLO1.index:
        into.restingOpacity = number();
        break;
    case Pref::BRILLO2.index:
        into.hoverOpacity = number();
        break;
    case Pref::CERRAR_AVISO.index:
        into.seenOnClose = flag();
        break;
    case Pref::Sonido_Aviso.index:
        into.playSound = flag();
        break;
    case Pref::Fichero_Sonido.index:
        into.soundName = text();
        break;
    case Pref::Aparicion.index:
        into.showEffect = number();
        break;
    case Pref::Desaparicion.index:
        into.hideEffect = number();
        break;
    case Pref::Skin.index:
        into.skinName = text();
        break;
    case Pref::Check_Email.index:
        into.clickOpensMailProgram = flag();
        break;
    case Pref::Iniciar_Windows.index:
        into.startAtLogon = flag();
        break;
    case Pref::Idioma.index:
        into.language = number();
        break;
    case Pref::Cumple_Contactos.index:
        into.importBirthdays = flag();
        break;
    case Pref::Eventos_Calendario.index:
        into.importEvents = flag();
        break;
    case Pref::Dias_Cumple.index:
        into.birthdayLeadDays = number();
        break;
    case Pref::Dias_Calendario.index:
        into.eventLeadDays = number();
        break;
    case Pref::Localizacion.index:
        into.stackCorner = number();
        break;
    case Pref::Modo_discreto.index:
        into.discreetMode = flag();
        break;
    case Pref::AVISO_INMEDIATO.index:
        into.instantAlerts = flag();
        break;
    case Pref::NO_MOLESTAR.index:
        into.respectQuiet = flag();
        break;
    case Pref::Estilo_Avisos.index:
        into.alertStyle = number();
        break;
    default:
        Q_UNREACHABLE(); // a row marked Loaded without a loaded copy
    }
}

} // namespace

std::optional<QString> loadPreferences(Preferences &store, LoadedPreferences &into)
{
    if (!store.isReadable()) {
        store::StoreHealth::instance().reportPreferencesUnreadable(Preferences::filePath());
        if (into.complete)
            return std::nullopt;
        // Nothing is read from the file and nothing written to it: the
        // reads below give the defaults.
    }
    // In the table's order; each value lands in the loaded copy as soon as it
    // is read, so a value of the wrong kind leaves the later ones as they were.
    try {
        for (const PreferenceRow &row : preferenceTable) {
            if (row.use == PrefUse::Loaded)
                keep(into, row.key, readRow(store, row));
        }
    } catch (const PreferenceTypeError &error) {
        store.sync();
        return error.message();
    }
    store.sync();
    into.complete = true;
    return std::nullopt;
}

} // namespace zumbex::settings
