#pragma once

#include <QString>
#include <QTemporaryDir>

namespace zumbex::test {

// Points XDG_CONFIG_HOME, XDG_DATA_HOME (and HOME) at fresh temporary folders
// for the life of the object, so no test touches the real home folder.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();
    QString root() const { return m_root.path(); }
    QString configHome() const;
    QString dataHome() const;

private:
    QTemporaryDir m_root;
    QByteArray m_saved[3];
};

// Drops the offscreen platform's "This plugin does not support ..." notes
// from the test output; every other message still goes through.
void quietOffscreenPlatform();

} // namespace zumbex::test
