/*
 * Reads vCard and iCalendar sources in a child process and carries the result back as text rows.
 * ContainedReader::run starts the reader program with "contacts" or "calendar" arguments, collects
 * its standard output under a deadline, a size cap and a cancel flag, and treats a crash as an
 * unreadable file. parseAnswer then checks the rows and rebuilds the entries. In the child,
 * serveImportReader calls readContacts or readCalendar and writes the rows with writeLine and
 * field, ending with one END or F line. Both sides depend on the row format described below.
 */
#include "core/reminders/importreader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIODevice>
#include <QProcess>

#include <new>

namespace zumbex::reminders {

namespace {

// The answer, one row a line, fields apart by tabs, each field
// percent-encoded (so that no tab or line break is left inside):
//   C  name  email  birthday       a contact (birthday ISO or empty)
//   E  subject  start  end         a calendar item (ISO dates)
//   F  message                     the read failed (the last line)
//   END  rows                      the read ended well (the last line)
constexpr char contactTag[] = "C";
constexpr char eventTag[] = "E";
constexpr char failureTag[] = "F";
constexpr char endTag[] = "END";

// While the child runs, cancellation and the deadline are checked at least this often.
constexpr int readyPollMs = 50;
// How long a killed child is given to be reaped.
constexpr int endWaitMs = 1000;

QByteArray field(const QString &text)
{
    // Tabs and line breaks become %09 and %0A, so splitting at '\t' and '\n' cannot cut a field.
    return text.toUtf8().toPercentEncoding();
}

QString text(const QByteArray &field)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

QByteArray isoDate(QDate date)
{
    // An invalid date becomes an empty field, which parseAnswer reads as no birthday but rejects
    // as an event date.
    return date.isValid() ? date.toString(Qt::ISODate).toLatin1() : QByteArray();
}

void writeLine(QIODevice &out, const QByteArrayList &fields)
{
    // Every row ends in '\n', so a complete answer splits into its rows plus an empty last piece.
    out.write(fields.join('\t') + '\n');
}

struct Answer
{
    std::vector<ContactEntry> contacts;
    std::vector<CalendarEntry> events;
};

// The child's answer taken apart; ImportError for a failure it reports or
// for anything that is not a complete, well-formed answer.
Answer parseAnswer(const QByteArray &answer, const QString &source)
{
    const auto broken = [&source] {
        return ImportError(
            QStringLiteral("Reading %1 failed: the reader's answer is incomplete").arg(source));
    };
    Answer parsed;
    // Example: "E\ta\t2024-03-01\t2024-03-02\nEND\t1\n" splits into the E row, the END row and "".
    QByteArrayList lines = answer.split('\n');
    // A non-empty last piece means the final row lost its '\n'.
    if (lines.isEmpty() || !lines.last().isEmpty())
        throw broken(); // cut off inside a line
    lines.removeLast();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArrayList fields = lines.at(i).split('\t');
        // split always returns at least one piece, so there is a first field.
        const QByteArray &tag = fields.first();
        // F and END are accepted only as the final row; elsewhere they make the answer broken.
        const bool last = i + 1 == lines.size();
        if (tag == contactTag && fields.size() == 4) {
            ContactEntry contact {text(fields[1]), text(fields[2]), std::nullopt};
            if (!fields[3].isEmpty()) {
                const QDate birthday = QDate::fromString(text(fields[3]), Qt::ISODate);
                if (!birthday.isValid())
                    throw broken();
                contact.birthday = birthday;
            }
            parsed.contacts.push_back(contact);
        } else if (tag == eventTag && fields.size() == 4) {
            const CalendarEntry event {text(fields[1]),
                                       QDate::fromString(text(fields[2]), Qt::ISODate),
                                       QDate::fromString(text(fields[3]), Qt::ISODate)};
            if (!event.start.isValid() || !event.end.isValid())
                throw broken();
            parsed.events.push_back(event);
        } else if (tag == failureTag && fields.size() == 2 && last) {
            throw ImportError(text(fields[1]));
        } else if (tag == endTag && fields.size() == 2 && last) {
            bool ok = false;
            const qsizetype rows = fields[1].toLongLong(&ok);
            // The END count must match the rows kept, so a row lost in between is caught.
            if (!ok || rows != qsizetype(parsed.contacts.size() + parsed.events.size()))
                throw broken();
            return parsed;
        } else {
            throw broken();
        }
    }
    // An empty answer ends here: it splits into [""], which leaves no rows.
    throw broken(); // no end line
}

} // namespace

ContainedReader::ContainedReader(QString program)
    : m_program(std::move(program))
{ }

std::vector<ContactEntry> ContainedReader::contacts(const QString &source)
{
    return parseAnswer(run({QStringLiteral("contacts"), source}, source), source).contacts;
}

std::vector<CalendarEntry> ContainedReader::events(const QString &source, const DateWindow &window)
{
    const QStringList arguments {QStringLiteral("calendar"), source,
                                 window.first.toString(Qt::ISODate),
                                 window.last.toString(Qt::ISODate)};
    return parseAnswer(run(arguments, source), source).events;
}

QByteArray ContainedReader::run(const QStringList &arguments, const QString &source)
{
    // Checked before starting, so a cancelled reader starts no child.
    if (m_cancelled)
        throw ImportError(QStringLiteral("The import was cancelled"));
    if (m_program.isEmpty())
        throw ImportError(QStringLiteral("The import cannot run: its reader program %1 is "
                                         "missing from the installation")
                              .arg(QLatin1String(ImportReaderName)));
    QProcess process;
    process.setProgram(m_program);
    process.setArguments(arguments);
    // A library's complaints in the child are no concern of the program.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted())
        throw ImportError(
            QStringLiteral("The import cannot run %1: %2").arg(m_program, process.errorString()));

    // Kills and briefly reaps the child, then returns the error for the caller to throw.
    const auto stop = [&process](const QString &message) {
        process.kill();
        process.waitForFinished(endWaitMs);
        return ImportError(message);
    };
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    while (true) {
        if (m_cancelled)
            throw stop(QStringLiteral("The import was cancelled"));
        if (clock.elapsed() > deadlineMs)
            throw stop(QStringLiteral("Reading %1 took too long (more than %2 s)")
                           .arg(source)
                           .arg(deadlineMs / 1000));
        // The state is sampled before reading, so bytes left after the child exits are still
        // drained; the loop ends only once it has stopped and nothing remains.
        const bool running = process.state() != QProcess::NotRunning;
        if (running)
            process.waitForReadyRead(readyPollMs);
        // Asks for at most one byte past the cap, so an oversized answer is detected without
        // buffering more.
        answer += process.read(maxAnswerBytes + 1 - answer.size());
        if (answer.size() > maxAnswerBytes)
            throw stop(QStringLiteral("Reading %1 gave too many rows").arg(source));
        if (!running && process.bytesAvailable() == 0)
            break;
    }
    // Only a crash is reported here; a normal exit with an F row is reported by parseAnswer, and
    // the exit code is not checked.
    if (process.exitStatus() == QProcess::CrashExit)
        throw ImportError(QStringLiteral("%1 could not be read: the file is damaged or in a form "
                                         "the import does not take")
                              .arg(source));
    return answer;
}

QString findReaderProgram(const QString &executableFolder)
{
    // The installed module folder, resolved from the executable's parent folder.
    const QString installed = QDir::cleanPath(
        QDir(executableFolder + QStringLiteral("/..")).absoluteFilePath(ZUMBEX_MODULE_DIR));
    // Searched in this order; the first executable file found wins.
    for (const QString &folder :
         {executableFolder, executableFolder + QStringLiteral("/" ZUMBEX_BUILD_MODULE_DIR),
          installed}) {
        const QFileInfo program(QDir(folder).filePath(QLatin1String(ImportReaderName)));
        if (program.isFile() && program.isExecutable())
            return program.absoluteFilePath();
    }
    return {};
}

int serveImportReader(const QStringList &arguments, QIODevice &out)
{
    // With no arguments this is empty and falls to the wrong-call branch.
    const QString kind = arguments.value(0);
    try {
        qsizetype rows = 0;
        if (kind == QLatin1String("contacts") && arguments.size() == 2) {
            for (const ContactEntry &contact : readContacts(arguments[1])) {
                writeLine(out,
                          {contactTag, field(contact.fullName), field(contact.email),
                           contact.birthday ? isoDate(*contact.birthday) : QByteArray()});
                ++rows;
            }
        } else if (kind == QLatin1String("calendar") && arguments.size() == 4) {
            // Dates that are not ISO become invalid QDates and are passed on as they are.
            const DateWindow window {QDate::fromString(arguments[2], Qt::ISODate),
                                     QDate::fromString(arguments[3], Qt::ISODate)};
            for (const CalendarEntry &event : readCalendar(arguments[1], window)) {
                writeLine(
                    out,
                    {eventTag, field(event.subject), isoDate(event.start), isoDate(event.end)});
                ++rows;
            }
        } else {
            writeLine(out,
                      {failureTag,
                       field(QStringLiteral("The import reader was called "
                                            "the wrong way"))});
            // Exit codes: 0 success, 1 a caught failure, 2 a wrong call.
            return 2;
        }
        writeLine(out, {endTag, QByteArray::number(rows)});
        return 0;
    } catch (const ImportError &error) {
        writeLine(out, {failureTag, field(error.message())});
    } catch (const std::bad_alloc &) {
        // Caught before std::exception, from which bad_alloc derives; value(1) is empty when the
        // source argument is missing.
        writeLine(out,
                  {failureTag,
                   field(QStringLiteral("Not enough memory to read %1").arg(arguments.value(1)))});
    } catch (const std::exception &error) {
        writeLine(out,
                  {failureTag,
                   field(QStringLiteral("Reading %1 failed: %2")
                             .arg(arguments.value(1), QString::fromUtf8(error.what())))});
    }
    return 1;
}

} // namespace zumbex::reminders
