#pragma once

#include "core/reminders/agendaimport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

class QIODevice;

namespace zumbex::reminders {

// The file name of the reader program.
inline constexpr char ImportReaderName[] = "zumbex-import-reader";

// The import's reading of vCard and iCalendar files in a child process: the
// parsing libraries are fed whatever a file holds, and a crash or a runaway
// there must end the child, never the program. The child hands back plain
// rows over a pipe; what comes back is bounded and checked before use.
class ContainedReader
{
public:
    // `program`: the reader program (see findReaderProgram); empty means none
    // was found, and every read then fails with a clear message.
    explicit ContainedReader(QString program);

    std::vector<ContactEntry> contacts(const QString &source);
    std::vector<CalendarEntry> events(const QString &source, const DateWindow &window);

    // Ends a read under way (from any thread): the child is killed and the
    // read throws ImportError. Also refuses later reads.
    void cancel() { m_cancelled = true; }

    // A read that takes longer than this ends with an error.
    static constexpr int deadlineMs = 120000;
    // What the child may hand back at most.
    static constexpr qsizetype maxAnswerBytes = 32 * 1024 * 1024;

private:
    QByteArray run(const QStringList &arguments, const QString &source);

    QString m_program;
    std::atomic<bool> m_cancelled {false};
};

// The reader program beside the executable (the build tree keeps it in its
// module folder) or in the installed module folder; empty when none is found.
QString findReaderProgram(const QString &executableFolder);

// The child's side: reads the source named by `arguments` ("contacts SOURCE"
// or "calendar SOURCE FIRST LAST", dates in ISO form) and writes the rows to
// `out`. Returns the process exit code.
int serveImportReader(const QStringList &arguments, QIODevice &out);

} // namespace zumbex::reminders
