/*
 * A CycleObserver that only records: each callback appends what it is told to public lists a test
 * reads after the cycle.
 */
#pragma once

#include "core/polling/revisarbuzones.h"

#include <QStringList>

namespace zumbex::test {

// Records what a poll cycle reports about its accounts.
class RecordingObserver : public polling::CycleObserver
{
public:
    void accountChecking(const QString &account) override { checking << account; }
    void accountUnreachable(const QString &account, const QString &reason, int kind) override
    {
        // The three lists grow together, so index i of unreachable, reasons and kinds describes
        // one report.
        unreachable << account;
        reasons << reason;
        kinds << kind;
    }
    void accountNeedsSignIn(const QString &account) override { needsSignIn << account; }
    QStringList checking, unreachable, reasons, needsSignIn;
    QList<int> kinds;
};

} // namespace zumbex::test
