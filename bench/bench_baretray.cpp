// A bare Qt tray program: one icon in the tray and an event loop, nothing
// else. bench_desktop runs it beside the program, on the same display and
// bus, as the floor of what a Qt tray program holds in memory.

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap picture(22, 22);
    picture.fill(Qt::darkBlue);
    QSystemTrayIcon icon {QIcon(picture)};
    icon.show();
    return app.exec();
}
