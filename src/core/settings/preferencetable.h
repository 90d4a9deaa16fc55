#pragma once

#include <QString>

#include <climits>
#include <cstddef>
#include <optional>

namespace zumbex::settings {

// The one list of the values of the preference store: each with its stored
// name, kind, default and range. Every reader and writer goes through it (by
// the keys below and the typed accessors of Preferences), so no other file
// spells a preference's name.

enum class PrefKind { Integer, Boolean, Text };

// A value of the store: its row in the table.
struct PrefKey
{
    int index = -1;
    friend constexpr bool operator==(PrefKey, PrefKey) = default;
};

// The same key, with the type the value is read and written as: int for an
// integer, bool for a boolean, QString for a text.
template<typename T>
struct TypedPrefKey : PrefKey
{
};

// The keys, named as the values are stored (CERRAR_AVISO is stored with a
// blank).
struct Pref
{
    static constexpr TypedPrefKey<int> MINUTOS_CHECKMAIL {{0}};
    static constexpr TypedPrefKey<int> SEGUNDOS_AVISO {{1}};
    static constexpr TypedPrefKey<int> BRILLO1 {{2}};
    static constexpr TypedPrefKey<int> BRILLO2 {{3}};
    static constexpr TypedPrefKey<bool> CERRAR_AVISO {{4}};
    static constexpr TypedPrefKey<bool> Sonido_Aviso {{5}};
    static constexpr TypedPrefKey<QString> Fichero_Sonido {{6}};
    static constexpr TypedPrefKey<int> Aparicion {{7}};
    static constexpr TypedPrefKey<int> Desaparicion {{8}};
    static constexpr TypedPrefKey<QString> Skin {{9}};
    static constexpr TypedPrefKey<bool> Check_Email {{10}};
    static constexpr TypedPrefKey<bool> Iniciar_Windows {{11}};
    static constexpr TypedPrefKey<int> Idioma {{12}};
    static constexpr TypedPrefKey<bool> Cumple_Contactos {{13}};
    static constexpr TypedPrefKey<bool> Eventos_Calendario {{14}};
    static constexpr TypedPrefKey<int> Dias_Cumple {{15}};
    static constexpr TypedPrefKey<int> Dias_Calendario {{16}};
    static constexpr TypedPrefKey<int> Localizacion {{17}};
    static constexpr TypedPrefKey<bool> Modo_discreto {{18}};
    static constexpr TypedPrefKey<bool> AVISO_INMEDIATO {{19}};
    static constexpr TypedPrefKey<int> Numero_Sonido {{20}};
    static constexpr TypedPrefKey<int> ID_SkinGlobal {{21}};
    static constexpr TypedPrefKey<bool> Splash {{22}};
    static constexpr TypedPrefKey<int> Visor_Top {{23}};
    static constexpr TypedPrefKey<int> Visor_Left {{24}};
    static constexpr TypedPrefKey<QString> Fichero_Contactos {{25}};
    static constexpr TypedPrefKey<QString> Fichero_Calendario {{26}};
    static constexpr TypedPrefKey<bool> NO_MOLESTAR {{27}};
    static constexpr TypedPrefKey<int> Estilo_Avisos {{28}};
};

enum class PrefUse {
    Loaded, // read by the preference load (cargadatos), in the table's order
    WindowOnly, // read and written by the windows only
};

// What the windows that edit a value allow.
struct PrefRange
{
    int minimum = INT_MIN;
    int maximum = INT_MAX;
};

struct PreferenceRow
{
    PrefKey key;
    const char *name; // as stored: an interface, never renamed
    PrefKind kind;
    PrefUse use;
    int number = 0; // default of an integer; of a boolean as 1/0
    const char *text = ""; // default of a text
    bool fromUserLanguage = false; // default by the user's locale instead
    // The configuration window's own default, where it differs.
    std::optional<int> configurationDefault = std::nullopt;
    PrefRange range = {};

    constexpr PreferenceRow byUserLanguage() const
    {
        PreferenceRow row = *this;
        row.fromUserLanguage = true;
        return row;
    }
    constexpr PreferenceRow inConfiguration(int fallback) const
    {
        PreferenceRow row = *this;
        row.configurationDefault = fallback;
        return row;
    }
};

namespace table {

constexpr PreferenceRow row(TypedPrefKey<int> key, const char *name, int fallback, PrefUse use,
                            PrefRange range = {})
{
    return {.key = key,
            .name = name,
            .kind = PrefKind::Integer,
            .use = use,
            .number = fallback,
            .range = range};
}

constexpr PreferenceRow row(TypedPrefKey<bool> key, const char *name, bool fallback, PrefUse use)
{
    return {.key = key,
            .name = name,
            .kind = PrefKind::Boolean,
            .use = use,
            .number = fallback ? 1 : 0};
}

constexpr PreferenceRow row(TypedPrefKey<QString> key, const char *name, const char *fallback,
                            PrefUse use)
{
    return {.key = key, .name = name, .kind = PrefKind::Text, .use = use, .text = fallback};
}

using P = Pref;
constexpr auto Loaded = PrefUse::Loaded;
constexpr auto WindowOnly = PrefUse::WindowOnly;

// clang-format off
inline constexpr PreferenceRow rows[] = {
    row(P::MINUTOS_CHECKMAIL,  "MINUTOS_CHECKMAIL",  5,      Loaded, {1, 60}),
    row(P::SEGUNDOS_AVISO,     "SEGUNDOS_AVISO",     30,     Loaded, {1, INT_MAX}),
    row(P::BRILLO1,            "BRILLO1",            170,    Loaded, {0, 255}),
    row(P::BRILLO2,            "BRILLO2",            250,    Loaded, {0, 255}),
    row(P::CERRAR_AVISO,       "CERRAR AVISO",       true,   Loaded),
    row(P::Sonido_Aviso,       "Sonido_Aviso",       true,   Loaded),
    row(P::Fichero_Sonido,     "Fichero_Sonido",     "Tada", Loaded),
    row(P::Aparicion,          "Aparicion",          0,      Loaded), // 0 fade, other slide
    row(P::Desaparicion,       "Desaparicion",       0,      Loaded), // 0 fade, other slide
    row(P::Skin,               "Skin",               "Blue", Loaded),
    row(P::Check_Email,        "Check_Email",        true,   Loaded),
    row(P::Iniciar_Windows,    "Iniciar_Windows",    true,   Loaded),
    // 0 Spanish, 1 English; the load may keep 2 (French), which the
    // configuration window shows and writes as 0.
    row(P::Idioma,             "Idioma",             0,      Loaded, {0, 1})
        .byUserLanguage().inConfiguration(0),
    row(P::Cumple_Contactos,   "Cumple_Contactos",   false,  Loaded),
    row(P::Eventos_Calendario, "Eventos_Calendario", false,  Loaded),
    row(P::Dias_Cumple,        "Dias_Cumple",        1,      Loaded, {1, 360}),
    row(P::Dias_Calendario,    "Dias_Calendario",    1,      Loaded, {1, 360}),
    // 0 top right, other bottom right.
    row(P::Localizacion,       "Localizacion",       1,      Loaded).inConfiguration(0),
    row(P::Modo_discreto,      "Modo_discreto",      false,  Loaded),
    row(P::AVISO_INMEDIATO,    "AVISO_INMEDIATO",    true,   Loaded),
    // Place in the configuration window's sound list.
    row(P::Numero_Sonido,      "Numero_Sonido",      0,      WindowOnly, {0, 13}),
    // The program's visual style, in the order of the style list.
    row(P::ID_SkinGlobal,      "ID_SkinGlobal",      0,      WindowOnly, {0, 7}),
    row(P::Splash,             "Splash",             true,   WindowOnly),
    // The viewer's place; when missing the viewer centres itself.
    row(P::Visor_Top,          "Visor_Top",          0,      WindowOnly),
    row(P::Visor_Left,         "Visor_Left",         0,      WindowOnly),
    // Contacts and calendar files for the reminder import; empty: none.
    row(P::Fichero_Contactos,  "Fichero_Contactos",  "",     WindowOnly),
    row(P::Fichero_Calendario, "Fichero_Calendario", "",     WindowOnly),
    // Alerts and sounds wait while the desktop is in Do Not Disturb or a
    // full-screen window is active.
    row(P::NO_MOLESTAR,        "NO_MOLESTAR",        true,   Loaded),
    // 0 by the platform (the desktop's notifications on native Wayland, own
    // windows elsewhere), 1 own windows, 2 the desktop's notifications.
    row(P::Estilo_Avisos,      "Estilo_Avisos",      0,      Loaded, {0, 2}),
};
// clang-format on

consteval bool inKeyOrder()
{
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        if (rows[i].key.index != int(i))
            return false;
    }
    return true;
}
static_assert(inKeyOrder(), "the table holds one row per key, in the keys' order");

} // namespace table

inline constexpr auto &preferenceTable = table::rows;

constexpr const PreferenceRow &preferenceRow(PrefKey key)
{
    return preferenceTable[key.index];
}

inline QString preferenceName(PrefKey key)
{
    return QString::fromLatin1(preferenceRow(key).name);
}

constexpr bool inRange(TypedPrefKey<int> key, int value)
{
    const PrefRange range = preferenceRow(key).range;
    return value >= range.minimum && value <= range.maximum;
}

} // namespace zumbex::settings
