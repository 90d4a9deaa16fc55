#pragma once

#include "core/store/sqlite.h"

#include <QMutex>
#include <QObject>
#include <QString>

namespace zumbex::store {

// Tells the user about failures of the data file (a full disk, a read-only
// or protected file, a damaged page) and of the preferences file: each
// distinct failure once, until a write goes through again (a damaged page
// once per run), and each to the log (category "zumbex.store"). Reports come
// from any thread; receivers in another thread get the signal queued.
class StoreHealth : public QObject
{
    Q_OBJECT

public:
    // The one instance of the process; it lives in the application's thread.
    static StoreHealth &instance();

    // A failure of the file at `path`. `detail` goes to the log only.
    void reportFailure(StoreProblem problem, const QString &path, const QString &detail);
    // A write reached the file: the next failure is news again.
    void reportWriteSucceeded();
    // The preferences file cannot be read: reported once per run.
    void reportPreferencesUnreadable(const QString &path);

    // The user's words for a problem, in the interface language `idioma`
    // (0 Spanish, any other English).
    static QString reasonText(StoreProblem problem, const QString &path, int idioma);
    static QString preferencesUnreadableText(const QString &path, int idioma);
    // The interface language as the preferences hold it (read only, never
    // written), or the user's locale's when they hold none.
    static int currentLanguage();

signals:
    // A new failure, worded for the user: show it once (a balloon).
    void failure(const QString &reason);

private:
    StoreHealth();

    QMutex m_mutex;
    StoreProblem m_reported = StoreProblem::None;
    bool m_damageReported = false;
    bool m_preferencesReported = false;
};

} // namespace zumbex::store
