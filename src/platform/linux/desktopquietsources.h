#pragma once

#include "platform/desktopquiet.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QVariantMap>

#include <memory>
#include <vector>

typedef struct xcb_connection_t xcb_connection_t;
typedef struct _GSettings GSettings;
class QSocketNotifier;

namespace zumbex::platform {

// The sources below, taken together: quiet while any of them is.
class QuietSet final : public DesktopQuiet
{
    Q_OBJECT

public:
    explicit QuietSet(QObject *parent = nullptr);
    void add(std::unique_ptr<DesktopQuiet> source);
    bool isQuiet() override;
    int size() const { return int(m_sources.size()); }

private:
    void sourceChanged();

    std::vector<std::unique_ptr<DesktopQuiet>> m_sources;
    bool m_last = false;
};

// A boolean D-Bus property that means "quiet" when true: KDE's
// org.freedesktop.Notifications `Inhibited`, dunst's org.dunstproject.cmd0
// `paused`. Read once when the service appears (never starting it) and
// followed by PropertiesChanged; no service or no such property: not quiet.
class DbusPropertyQuiet final : public DesktopQuiet
{
    Q_OBJECT

public:
    DbusPropertyQuiet(const QDBusConnection &bus, const QString &service, const QString &path,
                      const QString &interface, const QString &property, QObject *parent = nullptr);
    bool isQuiet() override { return m_quiet; }

signals:
    // A read of the property has come back (for tests: reads are asynchronous).
    void readFinished();

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed,
                           const QStringList &invalidated);

private:
    void read();
    void setQuiet(bool quiet);

    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    QString m_interface;
    QString m_property;
    quint64 m_readSerial = 0;
    bool m_quiet = false;
};

// Xfce's notification daemon: xfconf channel `xfce4-notifyd`, property
// `/do-not-disturb`, read from org.xfce.Xfconf and followed by its
// PropertyChanged and PropertyRemoved signals.
class XfconfQuiet final : public DesktopQuiet
{
    Q_OBJECT

public:
    explicit XfconfQuiet(const QDBusConnection &bus, QObject *parent = nullptr);
    bool isQuiet() override { return m_quiet; }

signals:
    void readFinished();

private slots:
    void propertyChanged(const QString &channel, const QString &property,
                         const QDBusVariant &value);
    void propertyRemoved(const QString &channel, const QString &property);

private:
    void read();
    void setQuiet(bool quiet);

    QDBusConnection m_bus;
    quint64 m_readSerial = 0;
    bool m_quiet = false;
};

// A GSettings switch that means "quiet" when false: GNOME's
// org.gnome.desktop.notifications `show-banners`, Cinnamon's
// org.cinnamon.desktop.notifications `display-notifications`. GSettings
// tells of changes through the GLib main loop Qt's event loop runs on.
// A schema that is not installed: never quiet.
class GSettingsQuiet final : public DesktopQuiet
{
    Q_OBJECT

public:
    GSettingsQuiet(const char *schema, const char *key, QObject *parent = nullptr);
    ~GSettingsQuiet() override;
    bool isQuiet() override;
    bool hasSchema() const { return m_settings != nullptr; }

private:
    static void changed(GSettings *settings, char *key, void *self);

    GSettings *m_settings = nullptr;
    QByteArray m_key;
    bool m_last = false;
};

// X11 (and XWayland): the active window (_NET_ACTIVE_WINDOW of the root)
// is full-screen (_NET_WM_STATE_FULLSCREEN). On a connection of its own,
// following property changes of the root window and of the active window.
class X11FullScreenQuiet final : public DesktopQuiet
{
    Q_OBJECT

public:
    // `display` as in DISPLAY; empty: the DISPLAY of the environment.
    explicit X11FullScreenQuiet(const QByteArray &display = {}, QObject *parent = nullptr);
    ~X11FullScreenQuiet() override;
    bool isConnected() const { return m_connection != nullptr; }
    bool isQuiet() override;

private:
    void readEvents();
    void followActiveWindow();
    bool activeIsFullScreen();

    xcb_connection_t *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    quint32 m_root = 0;
    quint32 m_active = 0;
    quint32 m_activeAtom = 0;
    quint32 m_stateAtom = 0;
    quint32 m_fullScreenAtom = 0;
    bool m_last = false;
};

} // namespace zumbex::platform
