#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace zumbex::store {
class DataStore;
}

namespace zumbex::ui {

class TPrincipal;
class TSplash;

// Opens (creating or upgrading) the data store at its place for this user.
// A start-up error is shown in the standard error box and start-up goes on:
// the returned store then reopens on first use and reports again there.
std::unique_ptr<store::DataStore> openDataStore(QString *error = nullptr);

// The display platform to ask Qt for. Alert windows place themselves at a
// screen corner, which Wayland does not allow, so a Wayland session runs the
// program through XWayland (falling back to Wayland when there is none),
// unless the user chose a platform (QT_QPA_PLATFORM).
std::optional<QByteArray> displayPlatformFor(const QByteArray &userChoice,
                                             const QByteArray &sessionType,
                                             const QByteArray &waylandDisplay);
// Applies that choice to this process's environment; call before the
// application object exists.
void chooseDisplayPlatform();

// The start of the one instance: the splash for about a second while the event
// loop runs, then the "Auric" style, the main window TPrincipal and the data
// store, and the main window's activation (which runs the first tick).
class Startup : public QObject
{
    Q_OBJECT

public:
    explicit Startup(QObject *parent = nullptr);
    ~Startup() override;

    void begin();
    TPrincipal *principal() const { return m_principal.get(); }

public slots:
    // A later start asked for this instance; kept until the main window exists.
    void restoreRequested();
    // A termination signal, the session's end or a quit request: the main
    // window's clean shutdown (TPrincipal::requestQuit), or, during the
    // splash, before anything is open, the end of the event loop.
    void requestQuit();
    // A check at once (TPrincipal::tickNow); before the main window exists
    // there is nothing to do: its activation runs the first tick anyway.
    void tickNow();
    // The configuration window (TPrincipal::openConfiguration), opened once
    // the main window exists when asked for earlier.
    void openConfiguration();

signals:
    void started();

private:
    void finish();

    QPointer<TSplash> m_splash;
    std::unique_ptr<TPrincipal> m_principal;
    bool m_restorePending = false;
    bool m_configurationPending = false;
};

} // namespace zumbex::ui
