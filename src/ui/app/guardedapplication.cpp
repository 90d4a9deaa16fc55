#include "ui/app/guardedapplication.h"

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
    } catch (const std::exception &error) {
        qCritical("Zumbex: %s", error.what());
        reportLater(QString::fromUtf8(error.what()));
    } catch (...) {
        qCritical("Zumbex: unexpected error");
        reportLater(QStringLiteral("Unexpected error"));
    }
    return false;
}

} // namespace zumbex::ui
