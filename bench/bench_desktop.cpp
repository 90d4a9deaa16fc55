// The real program on a display of its own, against a local Dovecot: what a
// user of the tray notifier feels rather than what one cycle costs.
//
//  1. "unread": an IMAP mailbox of N messages (default 10,000, about 8 KB
//     each, all unread, so the window of the last 51 is announced), a fresh
//     data file. Measures launch -> first alert window mapped (the splash
//     second included), wake-ups per second while the alerts are on screen
//     and the tray icon blinks, delivery -> alert window mapped with IMAP
//     IDLE, and resident memory 30 s after launch.
//  2. "seen": the same mailbox with every message seen: nothing to announce,
//     nothing animates. Measures wake-ups per second and memory 30 s and
//     60 s after launch.
//  3. "pop3": a POP3 maildrop of M messages (default 2,000), all waiting.
//     Measures launch -> first alert, UI-thread stalls when the cycle ends,
//     wake-ups with the alerts up, and memory when idle.
//
// Memory is private dirty (Private_Dirty + Swap of smaps_rollup: the
// program's own pages) beside RSS, and RSS over that of a bare Qt tray
// program (bench_baretray) run first on the same display and bus; growth
// per pending alert is private dirty over the "seen" figure. UI-thread
// stalls are the longest answer to _NET_WM_PING sent to a mapped window of
// the program again as soon as it answered, and (with a tray) the longest
// answer to a read of the tray item's Status, which the UI thread gives
// even while no window of the program is mapped.
//
// Wake-ups are counted from the context switches of every thread
// (/proc/PID/task/*/status), per thread name. Windows are watched over X
// (MapNotify on the root window; an alert is a top-level 450 pixels wide).
// Run under dbus-run-session to give the program a StatusNotifierItem tray
// (this process is then the tray's watcher); without a session bus the
// program shows its no-tray window.
//
// The mailboxes are opened once over IMAP before the program starts, so that
// Dovecot has indexed them as a mailbox in use would be; `coldserver` leaves
// that out (the first cycle then waits while Dovecot indexes 10,000 files).
//
// Usage: bench_desktop [messages] [deliveries] [pop3 messages] [coldserver]
//        (BENCH_WRAP="strace -f -c -o FILE" runs the program under a tool)

#include "benchmessage.h"
#include "core/alerts/alertlayout.h"
#include "core/mail/idlesession.h"
#include "core/mail/mailerror.h"
#include "core/settings/paths.h"
#include "core/settings/preferences.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/dovecot.h"
#include "support/statusnotifierwatcher.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace zumbex;
using test::DovecotServer;

namespace {

// Waits while answering the program's calls to the tray (the program's
// registration waits for its reply).
void pause(qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(unsigned(std::clamp<qint64>(ms - clock.elapsed(), 0, 10)));
    }
}

const QString password = QStringLiteral("bench-pass");
const QByteArray dataKey = "bench-data-key";

// How quickly the program's UI thread answers a call to its tray item (the
// item's properties are read on that thread): stalls counted with no window
// of the program mapped, such as a round of alerts made before the first of
// them reaches the display. Asked again as soon as it answered.
class TrayProbe
{
public:
    struct Stalls
    {
        qint64 longestMs = 0;
        int over50 = 0;
        int calls = 0;
    };

    // `items` lists the tray items registered so far; the last is the
    // program's.
    explicit TrayProbe(std::function<QStringList()> items)
        : m_items(std::move(items))
    { }

    void poke()
    {
        if (m_pending)
            return;
        const QStringList items = m_items();
        if (items.isEmpty())
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(
            items.last(), QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Status");
        m_pending = true;
        m_clock.start();
        auto *watcher
            = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 10000));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [this, watcher] {
            const qint64 ms = m_clock.elapsed();
            m_pending = false;
            if (!watcher->isError()) {
                m_stalls.longestMs = std::max(m_stalls.longestMs, ms);
                m_stalls.over50 += ms > 50 ? 1 : 0;
                ++m_stalls.calls;
            }
            watcher->deleteLater();
        });
    }

    Stalls take() { return std::exchange(m_stalls, {}); }

private:
    std::function<QStringList()> m_items;
    bool m_pending = false;
    QElapsedTimer m_clock;
    Stalls m_stalls;
};

// Top-level windows mapped on the display, as they come, and how quickly
// the program answers: while any of its windows is mapped, it is pinged
// (_NET_WM_PING, which Qt answers from its UI thread's event loop) again as
// soon as it answered; a late answer is a UI-thread stall.
class MapWatch
{
public:
    explicit MapWatch(const QByteArray &display, TrayProbe *probe = nullptr)
        : m_x(xcb_connect(display.constData(), nullptr))
        , m_probe(probe)
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
        // Qt answers a ping to the root window with StructureNotify.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_x, m_root, XCB_CW_EVENT_MASK, &mask);
        m_protocols = atom("WM_PROTOCOLS");
        m_ping = atom("_NET_WM_PING");
        xcb_flush(m_x);
    }
    ~MapWatch() { xcb_disconnect(m_x); }

    bool ok() const { return !xcb_connection_has_error(m_x); }

    // Waits for the next mapped window as wide as an alert; false on time-out.
    bool waitForAlert(int timeoutMs) { return pump(timeoutMs, true); }
    // Keeps pinging for `ms`.
    void watch(int ms) { pump(ms, false); }

    // Forgets the windows mapped so far (they are still pinged).
    void drain() { m_alertSeen = false; }

    // The longest answer to a ping since the last call, and how many took
    // longer than 50 ms; forgets them.
    struct Stalls
    {
        qint64 longestMs = 0;
        int over50 = 0;
        int pings = 0;
    };
    Stalls takeStalls() { return std::exchange(m_stalls, {}); }
    TrayProbe::Stalls takeProbeStalls() { return m_probe ? m_probe->take() : TrayProbe::Stalls {}; }

private:
    xcb_atom_t atom(const char *name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(m_x, xcb_intern_atom(m_x, 0, uint16_t(strlen(name)), name),
                                  nullptr),
            &free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    void sendPing()
    {
        if (m_pinged || m_mapped.empty())
            return;
        m_pinged = m_mapped.back();
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = m_pinged;
        event.type = m_protocols;
        event.data.data32[0] = m_ping;
        event.data.data32[1] = ++m_serial;
        event.data.data32[2] = m_pinged;
        xcb_send_event(m_x, 0, m_pinged, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(m_x);
        m_pingClock.start();
    }

    void forget(xcb_window_t window)
    {
        std::erase(m_mapped, window);
        if (window == m_pinged)
            m_pinged = 0; // gone before it answered: no figure
    }

    bool pump(int timeoutMs, bool untilAlert)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            sendPing();
            if (m_probe)
                m_probe->poke();
            std::unique_ptr<xcb_generic_event_t, decltype(&free)> event(xcb_poll_for_event(m_x),
                                                                        &free);
            if (!event) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
                pollfd p {xcb_get_file_descriptor(m_x), POLLIN, 0};
                ::poll(&p, 1, int(std::clamp<qint64>(timeoutMs - clock.elapsed(), 1, 2)));
                continue;
            }
            switch (event->response_type & 0x7f) {
            case XCB_MAP_NOTIFY: {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event.get());
                m_mapped.push_back(map->window);
                std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> geometry(
                    xcb_get_geometry_reply(m_x, xcb_get_geometry(m_x, map->window), nullptr),
                    &free);
                if (geometry && geometry->width == alerts::alertWidth) {
                    m_alertSeen = true;
                    if (untilAlert)
                        return true;
                }
                break;
            }
            case XCB_UNMAP_NOTIFY:
                forget(reinterpret_cast<xcb_unmap_notify_event_t *>(event.get())->window);
                break;
            case XCB_DESTROY_NOTIFY:
                forget(reinterpret_cast<xcb_destroy_notify_event_t *>(event.get())->window);
                break;
            case XCB_CLIENT_MESSAGE: {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event.get());
                if (message->type == m_protocols && message->data.data32[0] == m_ping
                    && message->data.data32[1] == m_serial && m_pinged) {
                    const qint64 ms = m_pingClock.elapsed();
                    m_stalls.longestMs = std::max(m_stalls.longestMs, ms);
                    m_stalls.over50 += ms > 50 ? 1 : 0;
                    ++m_stalls.pings;
                    m_pinged = 0;
                }
                break;
            }
            default:
                break;
            }
        }
        return false;
    }

    xcb_connection_t *m_x;
    TrayProbe *m_probe;
    xcb_window_t m_root = 0;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_ping = XCB_ATOM_NONE;
    std::vector<xcb_window_t> m_mapped;
    xcb_window_t m_pinged = 0;
    uint32_t m_serial = 0;
    QElapsedTimer m_pingClock;
    Stalls m_stalls;
    bool m_alertSeen = false;
};

void reportStalls(const char *label, MapWatch &windows)
{
    const MapWatch::Stalls stalls = windows.takeStalls();
    const TrayProbe::Stalls calls = windows.takeProbeStalls();
    std::printf("%-44s %8lld ms  (%d of %d pings over 50 ms; tray calls: longest %lld ms, %d of "
                "%d over 50 ms)\n",
                label, std::max(stalls.longestMs, calls.longestMs), stalls.over50, stalls.pings,
                calls.longestMs, calls.over50, calls.calls);
}

// Context switches per thread name of a process.
std::map<QString, qint64> contextSwitches(qint64 pid)
{
    std::map<QString, qint64> switches;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromLatin1(comm.readAll().trimmed());
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")
                || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches[name] += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return switches;
}

// Wake-ups per second over `seconds`, in total and per thread name.
void reportWakeUps(const char *label, qint64 pid, int seconds)
{
    // A read of the tray item still under way (the stall probe) is answered
    // first, outside the count.
    pause(500);
    const auto before = contextSwitches(pid);
    pause(seconds * 1000);
    const auto after = contextSwitches(pid);
    qint64 total = 0;
    QStringList parts;
    for (const auto &[name, count] : after) {
        const auto earlier = before.find(name);
        const qint64 delta = count - (earlier == before.end() ? 0 : earlier->second);
        total += delta;
        if (delta > 0)
            parts << QStringLiteral("%1 %2").arg(name).arg(double(delta) / seconds, 0, 'f', 1);
    }
    std::printf("%-44s %8.1f /s  (%s)\n", label, double(total) / seconds,
                qPrintable(parts.join(QStringLiteral(", "))));
}

// Resident and private dirty memory (Private_Dirty + Swap of smaps_rollup:
// the process's own pages, whatever other processes share), in KiB.
struct Memory
{
    qint64 rss = 0;
    qint64 privateDirty = 0;
};

Memory memoryOf(qint64 pid)
{
    Memory memory;
    auto kib = [](const QByteArray &line) {
        return line.simplified().split(' ').value(1).toLongLong();
    };
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                memory.rss = kib(line);
        }
    }
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : rollup.readAll().split('\n')) {
            if (line.startsWith("Private_Dirty:") || line.startsWith("Swap:"))
                memory.privateDirty += kib(line);
        }
    }
    return memory;
}

// The bare Qt tray program's memory in this run: what the program's RSS is
// compared with.
Memory bareTray;

Memory reportMemory(const char *label, qint64 pid)
{
    const Memory memory = memoryOf(pid);
    std::printf("%-44s private dirty %6.2f MiB, RSS %6.2f MiB (%+.2f MiB over a bare Qt tray "
                "program)\n",
                label, double(memory.privateDirty) / 1024, double(memory.rss) / 1024,
                double(memory.rss - bareTray.rss) / 1024);
    // BENCH_SMAPS=DIR keeps the mappings behind the figure, for a breakdown.
    const QString keep = qEnvironmentVariable("BENCH_SMAPS");
    if (!keep.isEmpty()) {
        static int count = 0;
        QFile in(QStringLiteral("/proc/%1/smaps").arg(pid));
        QFile out(QStringLiteral("%1/smaps-%2").arg(keep).arg(++count));
        if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
            out.write(in.readAll());
    }
    return memory;
}

void reportGrowth(const char *label, const Memory &with, const Memory &without, int pending)
{
    if (pending <= 0)
        return;
    std::printf("%-44s %8.2f KiB per pending alert (private dirty)\n", label,
                double(with.privateDirty - without.privateDirty) / pending);
}

// Opens the mailbox once, as the user's mail program would have long before:
// Dovecot then has its index of the maildir, and the program's first cycle
// is not charged with building it.
void warmServerIndex(const DovecotServer &server, const QString &user)
{
    mail::ServerSettings settings;
    settings.protocol = mail::Protocol::Imap;
    settings.host = server.host();
    settings.port = server.imapsPort();
    settings.user = user;
    settings.password = password;
    settings.tls = mail::TlsMode::Automatic;
    settings.caFile = server.caFile();
    settings.timeoutSeconds = 60;
    try {
        mail::IdleSession session(settings);
        session.open();
        session.close();
    } catch (const mail::MailError &error) {
        std::fprintf(stderr, "warming the server's index: %s\n", qPrintable(error.message()));
    }
}

double median(std::vector<qint64> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? double(values[middle]) : (values[middle - 1] + values[middle]) / 2.0;
}

class Desktop
{
public:
    bool start()
    {
        m_xvfb.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1280x1024x24")});
        if (!m_xvfb.waitForStarted())
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_xvfb.canReadLine() && clock.elapsed() < 20000)
            m_xvfb.waitForReadyRead(100);
        m_display = ':' + m_xvfb.readLine().trimmed();
        QDBusConnection bus = QDBusConnection::sessionBus();
        m_tray = bus.isConnected()
            && bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher,
                                  QDBusConnection::ExportAllSlots
                                      | QDBusConnection::ExportAllSignals
                                      | QDBusConnection::ExportAllProperties)
            && bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        return m_display.size() > 1;
    }

    ~Desktop()
    {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }

    QByteArray display() const { return m_display; }
    bool hasTray() const { return m_tray; }
    QStringList trayItems() const { return m_tray ? m_watcher.items() : QStringList(); }

private:
    QProcess m_xvfb;
    QByteArray m_display;
    test::StatusNotifierWatcher m_watcher;
    bool m_tray = false;
};

// One run of the program on a fresh data file with one IMAP account.
class Program
{
public:
    Program(const Desktop &desktop, const DovecotServer &server, const QString &user,
            bool imap = true)
        : m_desktop(desktop)
    {
        QDir().mkpath(m_env.root() + QStringLiteral("/run"));
        QFile::setPermissions(m_env.root() + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        store::DataStore data(paths::databaseFile(), dataKey);
        if (const auto failure = data.start())
            qFatal("%s", qPrintable(*failure));
        store::RowWriter(data.connection())
            .insert(u"CUENTAS",
                    {{"DENOMINACION", QStringLiteral("BENCH")},
                     {"POP", server.host()},
                     {"PUERTO", imap ? server.imapsPort() : server.pop3sPort()},
                     {"USUARIO", user},
                     {"CLAVE", password},
                     {"IMAP", imap ? QStringLiteral("SI") : QStringLiteral("NO")},
                     {"SEG", QStringLiteral("SI")}});
        data.closeConnection();
        m_caFile = server.caFile();
    }

    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(20000))
                m_process.kill();
        }
    }

    void launch(const QString &binary = QStringLiteral(ZUMBEX_BINARY))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_desktop.display()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           m_env.root() + QStringLiteral("/run"));
        environment.insert(QStringLiteral("ZUMBEX_DATA_KEY"), QString::fromLatin1(dataKey));
        environment.insert(QStringLiteral("SSL_CERT_FILE"), m_caFile);
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A debugging aid: BENCH_WRAP="strace -f -tt -o FILE" runs the
        // program under that command (the figures then include it).
        QStringList command = QString::fromLocal8Bit(qgetenv("BENCH_WRAP"))
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        command << binary;
        m_process.start(command.takeFirst(), command);
        m_process.waitForStarted();
        m_clock.start();
    }

    qint64 pid() const { return m_process.processId(); }
    qint64 sinceLaunch() const { return m_clock.elapsed(); }
    void waitUntil(qint64 msSinceLaunch) const
    {
        const qint64 left = msSinceLaunch - m_clock.elapsed();
        if (left > 0)
            pause(left);
    }

private:
    test::TestEnvironment m_env;
    const Desktop &m_desktop;
    QString m_caFile;
    QProcess m_process;
    QElapsedTimer m_clock;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 10000;
    const int deliveries = args.size() > 2 ? args[2].toInt() : 3;
    const int popCount = args.size() > 3 && args[3].toInt() > 0 ? args[3].toInt() : 2000;

    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        std::fprintf(stderr, "Xvfb is not installed\n");
        return 1;
    }
    DovecotServer server;
    QString error;
    if (!DovecotServer::isInstalled() || !server.start(&error)) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(error));
        return 1;
    }
    const QString unread = QStringLiteral("benchunread");
    const QString seen = QStringLiteral("benchseen");
    server.addUser(unread, password);
    server.addUser(seen, password);
    for (int i = 1; i <= count; ++i) {
        server.deliver(unread,
                       bench::message("u" + QByteArray::number(i) + "@bench.example.org", 8192));
        server.deliver(
            seen, bench::message("s" + QByteArray::number(i) + "@bench.example.org", 8192), true);
    }
    const QString pop3 = QStringLiteral("benchpop");
    server.addUser(pop3, password);
    for (int i = 1; i <= popCount; ++i)
        server.deliver(pop3,
                       bench::message("p" + QByteArray::number(i) + "@bench.example.org", 8192));
    const bool coldServer = args.contains(QStringLiteral("coldserver"));
    if (!coldServer) {
        warmServerIndex(server, unread);
        warmServerIndex(server, seen);
    }
    Desktop desktop;
    if (!desktop.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    std::printf("IMAP %d messages of ~8 KB, TLS on loopback; tray: %s; server index %s\n", count,
                desktop.hasTray() ? "StatusNotifierItem" : "none (no-tray window)",
                coldServer ? "cold (maildir never opened)" : "warm");
    {
        Program bare(desktop, server, seen);
        bare.launch(QStringLiteral(BARE_TRAY_BINARY));
        bare.waitUntil(5000);
        bareTray = memoryOf(bare.pid());
        std::printf("%-44s private dirty %6.2f MiB, RSS %6.2f MiB\n", "bare Qt tray program",
                    double(bareTray.privateDirty) / 1024, double(bareTray.rss) / 1024);
    }
    Memory withWindow;
    int windowAlerts = 0;

    {
        std::printf("-- unread: the window of 51 messages announced\n");
        Program program(desktop, server, unread);
        TrayProbe probe([&desktop] { return desktop.trayItems(); });
        MapWatch windows(desktop.display(), &probe);
        if (!windows.ok()) {
            std::fprintf(stderr, "no X connection\n");
            return 1;
        }
        program.launch();
        if (!windows.waitForAlert(30000)) {
            std::fprintf(stderr, "no alert window within 30 s\n");
            return 1;
        }
        std::printf("%-44s %8lld ms\n", "launch -> first alert window mapped",
                    program.sinceLaunch());
        reportStalls("UI stall, launch, cycle end, round made", windows);
        // The round of alerts is made and fades in; then the tray icon blinks.
        windows.watch(3000);
        reportStalls("UI stall, first round reaching the screen", windows);
        reportWakeUps("wake-ups, alerts on screen, icon blinking", program.pid(), 10);

        std::vector<qint64> latencies;
        for (int i = 1; i <= deliveries; ++i) {
            pause(2000);
            windows.drain();
            QElapsedTimer clock;
            clock.start();
            server.deliver(
                unread,
                bench::message("idle" + QByteArray::number(i) + "@bench.example.org", 8192));
            if (!windows.waitForAlert(30000)) {
                std::fprintf(stderr, "no alert within 30 s of delivery %d\n", i);
                break;
            }
            latencies.push_back(clock.elapsed());
        }
        QStringList each;
        for (qint64 ms : latencies)
            each << QString::number(ms);
        std::printf("%-44s %8.0f ms  (%s)\n", "IDLE: delivery -> alert window mapped",
                    median(latencies), qPrintable(each.join(QStringLiteral(", "))));
        windows.takeStalls();
        program.waitUntil(30000);
        withWindow = reportMemory("memory 30 s after launch", program.pid());
        windowAlerts = std::min(count, 51) + deliveries;
    }
    Memory nothingPending;
    {
        std::printf("-- seen: nothing to announce\n");
        Program program(desktop, server, seen);
        program.launch();
        program.waitUntil(8000);
        reportWakeUps("wake-ups, idle, nothing animating", program.pid(), 10);
        program.waitUntil(30000);
        reportMemory("memory 30 s after launch", program.pid());
        program.waitUntil(60000);
        nothingPending = reportMemory("memory 60 s after launch", program.pid());
    }
    reportGrowth("growth, IMAP alerts waiting", withWindow, nothingPending, windowAlerts);
    {
        std::printf("-- pop3: %d messages waiting\n", popCount);
        Program program(desktop, server, pop3, false);
        TrayProbe probe([&desktop] { return desktop.trayItems(); });
        MapWatch windows(desktop.display(), &probe);
        program.launch();
        windows.watch(1000);
        windows.takeStalls(); // the splash's start
        windows.takeProbeStalls();
        if (!windows.waitForAlert(120000)) {
            std::fprintf(stderr, "no alert window within 120 s\n");
            return 1;
        }
        std::printf("%-44s %8lld ms\n", "launch -> first alert window mapped",
                    program.sinceLaunch());
        reportStalls("UI stall, cycle end and first round", windows);
        windows.watch(3000);
        reportStalls("UI stall, the round fading in", windows);
        reportWakeUps("wake-ups, alerts on screen, icon blinking", program.pid(), 10);
        program.waitUntil(std::max<qint64>(60000, program.sinceLaunch() + 20000));
        const Memory waiting = reportMemory("memory when idle, all waiting", program.pid());
        reportGrowth("growth, POP3 alerts waiting", waiting, nothingPending, popCount);
    }
    server.stop();
    return 0;
}
