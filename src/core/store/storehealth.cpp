/*
 * Turns failures of the data file and the preferences file into one worded, logged signal each,
 * with repeats held back. The reportFailure, reportWriteSucceeded and reportPreferencesUnreadable
 * calls may come from any thread, so the three flags that record what has already been told are
 * read and changed only under m_mutex. The signal is sent after the lock is released. The
 * reasonText and preferencesUnreadableText helpers word the message in the interface language,
 * with the path in native form.
 */
#include "core/store/storehealth.h"

#include "core/l10n/texts.h"
#include "core/logcategories.h"
#include "core/settings/preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <QThread>

namespace zumbex::store {

namespace {

// %1 is the data file.
constexpr l10n::TextRow reasonRows[] = {
    {"DiskFull", "El disco está lleno: Zumbex no puede guardar sus datos en %1.",
     "The disk is full: Zumbex cannot save its data in %1."},
    {"ReadOnly",
     "No se puede escribir en el fichero de datos %1: es de solo lectura o está protegido.",
     "The data file %1 cannot be written: it is read-only or protected."},
    {"Damaged", "No se puede abrir el fichero de datos %1: clave incorrecta o fichero dañado.",
     "The data file %1 cannot be opened: wrong key or damaged file."},
    {"DamagedPage",
     "El fichero de datos %1 está dañado y Zumbex puede perder avisos. Cierre Zumbex y reponga "
     "una copia de seguridad del fichero, o apártelo a otra carpeta para que Zumbex empiece con "
     "uno nuevo.",
     "The data file %1 is damaged and Zumbex may miss alerts. Quit Zumbex and put back a backup "
     "copy of the file, or move it to another folder so that Zumbex starts with a new one."},
    {"InputOutput", "Error de lectura o escritura en el fichero de datos %1.",
     "The data file %1 cannot be read or written (input/output error)."},
    {"CannotOpen", "No se puede abrir el fichero de datos %1.",
     "The data file %1 cannot be opened."},
    {"Preferences",
     "No se puede abrir el fichero de preferencias %1: se mantienen los valores anteriores y no "
     "se guardará nada en él hasta que Zumbex se inicie de nuevo.",
     "The preferences file %1 cannot be opened: the earlier values stay in use and nothing is "
     "saved to it until Zumbex starts again."},
};

// The names returned here must match the first column of reasonRows, since they are the keys that
// reasonText looks the wording up by.
const char *rowName(StoreProblem problem)
{
    switch (problem) {
    case StoreProblem::DiskFull:
        return "DiskFull";
    case StoreProblem::ReadOnly:
        return "ReadOnly";
    case StoreProblem::Damaged:
        return "Damaged";
    case StoreProblem::DamagedPage:
        return "DamagedPage";
    case StoreProblem::InputOutput:
        return "InputOutput";
    case StoreProblem::CannotOpen:
        return "CannotOpen";
    case StoreProblem::None:
        break;
    }
    return "";
}

// The row is looked up in language idioma, and %1 is replaced by the path with the platform's
// separators, so on Windows "C:/data/z.db" shows as "C:\data\z.db".
QString worded(QStringView row, const QString &path, int idioma)
{
    return l10n::text(reasonRows, row, idioma).arg(QDir::toNativeSeparators(path));
}

} // namespace

// instance() may first run on a worker thread. Moving the object to the application's thread makes
// receivers there get the failure signal queued. Without an application, it stays on the thread
// that made it.
StoreHealth::StoreHealth()
{
    if (const QCoreApplication *application = QCoreApplication::instance())
        moveToThread(application->thread());
}

StoreHealth &StoreHealth::instance()
{
    // A function-local static is built exactly once, even when the first calls race from several
    // threads.
    static StoreHealth health;
    return health;
}

void StoreHealth::reportFailure(StoreProblem problem, const QString &path, const QString &detail)
{
    // None stands for an error of the statement itself, not of the file, so nothing is told.
    if (problem == StoreProblem::None)
        return;
    {
        // Trace: DiskFull is shown, then a second DiskFull is held back, then ReadOnly is shown.
        // After that, DiskFull is shown again because m_reported now holds ReadOnly.
        QMutexLocker lock(&m_mutex);
        // A damaged page stays damaged whatever writes go through elsewhere:
        // told once per run, not at every cycle that meets it.
        if (problem == StoreProblem::DamagedPage) {
            if (m_damageReported)
                return;
            m_damageReported = true;
        } else if (m_reported == problem) {
            return;
        }
        // DamagedPage is also recorded here, so a later different problem still counts as news.
        m_reported = problem;
    }
    // Logging and emitting outside the lock means a directly connected slot that reports again
    // does not wait on m_mutex.
    qCWarning(zumbexStore, "%s: %s (%s)", rowName(problem), qPrintable(path), qPrintable(detail));
    emit failure(reasonText(problem, path, currentLanguage()));
}

void StoreHealth::reportWriteSucceeded()
{
    // Only m_reported is cleared. The damaged-page flag and the preferences flag keep holding the
    // message back for the rest of the run.
    QMutexLocker lock(&m_mutex);
    m_reported = StoreProblem::None;
}

void StoreHealth::reportPreferencesUnreadable(const QString &path)
{
    {
        QMutexLocker lock(&m_mutex);
        // This flag is separate from m_reported, so a write that succeeds never makes this message
        // news again.
        if (m_preferencesReported)
            return;
        m_preferencesReported = true;
    }
    qCWarning(zumbexStore, "the preferences file %s cannot be read; nothing is saved to it",
              qPrintable(path));
    emit failure(preferencesUnreadableText(path, currentLanguage()));
}

QString StoreHealth::reasonText(StoreProblem problem, const QString &path, int idioma)
{
    return worded(QString::fromLatin1(rowName(problem)), path, idioma);
}

QString StoreHealth::preferencesUnreadableText(const QString &path, int idioma)
{
    return worded(u"Preferences", path, idioma);
}

int StoreHealth::currentLanguage()
{
    return settings::currentLanguage();
}

} // namespace zumbex::store
