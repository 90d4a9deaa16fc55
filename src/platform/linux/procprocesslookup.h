#pragma once

#include "platform/processlookup.h"

namespace zumbex::platform {

// Finds running programs through /proc. A process's executable file name is
// the last part of its /proc/PID/exe link, or, for processes whose link cannot
// be read (those of other users), of the first word of its command line.
class ProcProcessLookup : public ProcessLookup
{
public:
    bool isRunning(const QString &name) const override;

    // True when a running process has the executable file name FicheroExe
    // (the name alone, without folder), ASCII letters compared without case.
    bool IsRunnig(const QString &FicheroExe) const;

    // The executable file name of a process; empty when it has none (kernel
    // threads, zombies) or is gone.
    static QString executableName(qint64 pid);

    // Equality of two names with only the ASCII letters compared without case.
    static bool sameName(const QString &a, const QString &b);
};

} // namespace zumbex::platform
