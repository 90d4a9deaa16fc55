// GLib's headers use `signals` as a name; Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "platform/linux/desktopquietsources.h"

namespace zumbex::platform {

GSettingsQuiet::GSettingsQuiet(const char *schema, const char *key, QObject *parent)
    : DesktopQuiet(parent)
    , m_key(key)
{
    // g_settings_new() aborts the program on a schema it does not know.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *found
        = source ? g_settings_schema_source_lookup(source, schema, TRUE) : nullptr;
    if (!found)
        return;
    const bool hasKey = g_settings_schema_has_key(found, key);
    g_settings_schema_unref(found);
    if (!hasKey)
        return;
    m_settings = g_settings_new(schema);
    const QByteArray signal = "changed::" + m_key;
    g_signal_connect(m_settings, signal.constData(), G_CALLBACK(&GSettingsQuiet::changed), this);
    m_last = isQuiet();
}

GSettingsQuiet::~GSettingsQuiet()
{
    if (m_settings) {
        g_signal_handlers_disconnect_by_data(m_settings, this);
        g_object_unref(m_settings);
    }
}

bool GSettingsQuiet::isQuiet()
{
    // Read from dconf's memory-mapped database: no round trip.
    return m_settings && !g_settings_get_boolean(m_settings, m_key.constData());
}

void GSettingsQuiet::changed(GSettings *, char *, void *self)
{
    auto *me = static_cast<GSettingsQuiet *>(self);
    const bool quiet = me->isQuiet();
    if (quiet == me->m_last)
        return;
    me->m_last = quiet;
    emit me->quietChanged(quiet);
}

} // namespace zumbex::platform
