#pragma once

#include <QApplication>

namespace zumbex::ui {

// The application object. An error that escapes an event handler ends that
// event, not the program: it is reported in an error box and the program
// stays in the tray.
class GuardedApplication : public QApplication
{
    Q_OBJECT

public:
    GuardedApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace zumbex::ui
