// zumbex-import-reader: reads one contacts or calendar source for the import
// and writes its rows to standard output. The program runs it as a child so
// that a parsing library that crashes or runs away on a hostile file takes
// only this process down.
#include "core/reminders/importreader.h"

#include <QFile>
#include <QStringList>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // Never outlive the program that asked, nor run for ever on its own.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(unsigned(zumbex::reminders::ContainedReader::deadlineMs / 1000) + 10);

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QFile out;
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly))
        return 3;
    const int code = zumbex::reminders::serveImportReader(arguments, out);
    out.close();
    return code;
}
