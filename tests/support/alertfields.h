#pragma once

// One field of every alert record of a register, in order: what a test
// compares a cycle's alerts by.

#include "core/polling/newmailregister.h"

#include <QStringList>

namespace zumbex::test {

inline QStringList alertField(const polling::NewMailRegister &newMail,
                              QString alerts::AlertRecord::*field)
{
    QStringList list;
    for (const alerts::AlertRecord &record : newMail.Alerts)
        list << record.*field;
    return list;
}

} // namespace zumbex::test
