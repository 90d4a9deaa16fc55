#pragma once

#include "platform/mailprogramlocator.h"

#include <QStringList>

namespace zumbex::platform {

// The default mail program of a freedesktop desktop: the default handler of
// mailto: links as the mimeapps.list files name it, its desktop entry, and the
// program of that entry's Exec line. Reads the files directly; no process is
// started.
class XdgMailProgram : public MailProgramLocator
{
public:
    QString defaultMailProgram() const override;

    // Desktop entry file of the default application for a MIME type (such as
    // "x-scheme-handler/mailto"); empty when there is none.
    static QString defaultApplicationFile(const QString &mimeType);

    // Desktop entry file of a desktop file ID, looked up in the given
    // applications folders in order; empty when it is not installed.
    static QString desktopFileForId(const QStringList &applicationFolders, const QString &id);

    // Full path of the program an Exec value starts (PATH searched for a bare
    // name); empty when it cannot be found.
    static QString programOfExec(const QString &rawExecValue);
};

} // namespace zumbex::platform
