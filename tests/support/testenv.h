#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>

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

// A wait for the real program (started as another process) to get
// somewhere: `ms`, times ZUMBEX_TEST_TIME_FACTOR when set (the sanitizer run
// sets it: the program starts and works several times slower there).
inline int programWaitMs(int ms)
{
    return ms * std::max(qEnvironmentVariableIntValue("ZUMBEX_TEST_TIME_FACTOR"), 1);
}

// Drops the offscreen platform's "This plugin does not support ..." notes
// from the test output; every other message still goes through.
void quietOffscreenPlatform();

} // namespace zumbex::test
