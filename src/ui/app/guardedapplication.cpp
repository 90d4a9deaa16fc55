/*
 * Wraps QApplication's event dispatch so that an exception thrown by any handler is caught there
 * and the event just fails. The exception is worded in the current language and shown in an error
 * box that opens later.
 */
#include "ui/app/guardedapplication.h"

#include "core/store/sqlite.h"
#include "core/store/storehealth.h"
#include "ui/app/errortexts.h"

#include <QMessageBox>
#include <QTimer>

#include <exception>

namespace zumbex::ui {

namespace {

void reportLater(const QString &message)
{
    // Not from inside the failed event: the box opens once the loop turns.
    QTimer::singleShot(0, qApp, [message] {
        auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Zumbex"), message);
        // The box is not modal and deletes itself when closed; each failure opens a box of its
        // own.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    });
}

} // namespace

GuardedApplication::GuardedApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{ }

bool GuardedApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const store::StoreError &error) {
        reportLater(storeFailureText(error, store::StoreHealth::currentLanguage()));
    } catch (const std::exception &error) {
        reportLater(unexpectedFailureText(error.what(), store::StoreHealth::currentLanguage()));
    } catch (...) {
        reportLater(unexpectedFailureText(nullptr, store::StoreHealth::currentLanguage()));
    }
    // Reached only after a catch: the failed event counts as not handled.
    return false;
}

} // namespace zumbex::ui
