/*
 * Answers whether a program runs by walking the numeric entries of /proc and naming each process.
 * The name is the last part of the process's exe link, or the first word of its command line when
 * the link gives nothing. Names are compared with case folding for ASCII letters only, and the
 * walk stops at the first match. isRunning hands its work to IsRunnig.
 */
#include "platform/linux/procprocesslookup.h"

#include <QByteArray>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace zumbex::platform {

namespace {

QString baseName(const QByteArray &path)
{
    return QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
}

QString exeLinkName(const QByteArray &procFolder)
{
    char target[PATH_MAX + 1];
    // readlink writes no closing NUL, so the returned size bounds the copy. A failed read returns
    // an empty name, which makes executableName use the command line instead.
    const ssize_t size = ::readlink((procFolder + "/exe").constData(), target, PATH_MAX);
    if (size <= 0)
        return {};
    QByteArray path(target, size);
    // The kernel marks an executable that was replaced or removed since.
    static constexpr char deleted[] = " (deleted)";
    if (path.endsWith(deleted))
        path.chop(sizeof(deleted) - 1);
    return baseName(path);
}

QString commandName(const QByteArray &procFolder)
{
    const int fd = ::open((procFolder + "/cmdline").constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // The first word ends at the first NUL.
    QByteArray first;
    char buffer[4096];
    for (;;) {
        const ssize_t size = ::read(fd, buffer, sizeof buffer);
        if (size <= 0)
            break;
        const QByteArray chunk = QByteArray::fromRawData(buffer, size);
        const qsizetype end = chunk.indexOf('\0');
        // A chunk with no NUL is kept whole. For example, "/bin/sh\0-c\0" keeps "/bin/sh", which
        // baseName turns into "sh".
        first += chunk.left(end < 0 ? size : end);
        // Reading stops at the first NUL, or once more than 64 KiB has gathered without one.
        if (end >= 0 || first.size() > 65536)
            break;
    }
    ::close(fd);
    return baseName(first);
}

bool isProcessFolder(const char *name)
{
    // Only all-digit names are process entries, so names such as "self" are skipped.
    if (!*name)
        return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

char16_t foldAscii(char16_t c)
{
    // Only A to Z are lowered, so non-ASCII letters must match exactly.
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

} // namespace

QString ProcProcessLookup::executableName(qint64 pid)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid);
    const QString name = exeLinkName(folder);
    return name.isEmpty() ? commandName(folder) : name;
}

bool ProcProcessLookup::sameName(const QString &a, const QString &b)
{
    // Folding never changes the length, so names of different sizes can never match.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i].unicode()) != foldAscii(b[i].unicode()))
            return false;
    }
    return true;
}

bool ProcProcessLookup::IsRunnig(const QString &FicheroExe) const
{
    if (FicheroExe.isEmpty())
        return false;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (!found) {
        const dirent *entry = ::readdir(proc);
        if (!entry)
            break;
        if (!isProcessFolder(entry->d_name))
            continue;
        const QString name = executableName(QByteArray(entry->d_name).toLongLong());
        // An empty name never counts as a match, and setting found ends the loop.
        found = !name.isEmpty() && sameName(name, FicheroExe);
    }
    ::closedir(proc);
    return found;
}

bool ProcProcessLookup::isRunning(const QString &name) const
{
    return IsRunnig(name);
}

std::unique_ptr<ProcessLookup> createProcessLookup()
{
    return std::make_unique<ProcProcessLookup>();
}

} // namespace zumbex::platform
