#include "ui/app/seams.h"

namespace zumbex::ui {

bool IdleMailCheck::start()
{
    // Nothing to check until the poll cycle lands.
    QMetaObject::invokeMethod(
        this, [this] { emit finished(true, QString()); }, Qt::QueuedConnection);
    return true;
}

} // namespace zumbex::ui
