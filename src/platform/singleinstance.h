#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace zumbex::platform {

// Keeps Zumbex to one running instance per user and data folder, so that two
// instances never use the same database, and carries requests from a later
// start (or a command line) to the running instance.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        // This process is the instance: it holds the lock and listens for
        // requests.
        Primary,
        // Another instance is running and has been sent the request; this
        // process should end at once.
        Secondary,
    };

    // What a later start asks of the running instance.
    enum class Request {
        Restore, // come forward (a plain second start)
        CheckNow, // check the mailboxes now
        Configure, // open the configuration window
        Quit, // end cleanly
    };
    Q_ENUM(Request)

    // The outcome of send().
    enum class Delivery {
        NotRunning, // no instance runs: nothing was sent
        Sent,
        Unreachable, // an instance holds the lock but does not answer
    };

    using QObject::QObject;

    // Takes the instance lock or, when a running instance holds it, sends that
    // instance `request`. A lock left by an instance that no longer runs (a
    // crash) is taken over. When the lock cannot be created at all (an
    // unwritable folder) the process goes on as Primary without the rule.
    // Call once, before anything else of the program starts.
    virtual Role claim(Request request = Request::Restore) = 0;

    // Sends `request` to the running instance without ever becoming the
    // instance; creates neither the folder nor a lock.
    virtual Delivery send(Request request) = 0;

    // After a quit request: waits until the running instance has ended (its
    // lock is free and its process gone). False when it still runs after
    // `timeoutMs`.
    virtual bool waitUntilEnded(int timeoutMs) = 0;

signals:
    // A later start asked this instance to come forward.
    void restoreRequested();
    // A command line asked for a mail check, the configuration window, or the
    // end of the program.
    void checkNowRequested();
    void configureRequested();
    void quitRequested();
};

// The implementation for the running desktop. `lockFolder` is the folder of
// the data the instance guards (created when missing).
std::unique_ptr<SingleInstance> createSingleInstance(const QString &lockFolder);

} // namespace zumbex::platform
