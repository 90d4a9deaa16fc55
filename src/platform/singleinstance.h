#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace zumbex::platform {

// Keeps Zumbex to one running instance per user and data folder, so that two
// instances never use the same database, and carries the restore request from
// a later start to the running instance.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        // This process is the instance: it holds the lock and listens for
        // restore requests (restoreRequested).
        Primary,
        // Another instance is running and has been sent the restore request;
        // this process should end at once.
        Secondary,
    };

    using QObject::QObject;

    // Takes the instance lock or, when a running instance holds it, sends that
    // instance the restore request. A lock left by an instance that no longer
    // runs (a crash) is taken over. When the lock cannot be created at all
    // (an unwritable folder) the process goes on as Primary without the rule.
    // Call once, before anything else of the program starts.
    virtual Role claim() = 0;

signals:
    // A later start asked this instance to come forward.
    void restoreRequested();
};

// The implementation for the running desktop. `lockFolder` is the folder of
// the data the instance guards (created when missing).
std::unique_ptr<SingleInstance> createSingleInstance(const QString &lockFolder);

} // namespace zumbex::platform
