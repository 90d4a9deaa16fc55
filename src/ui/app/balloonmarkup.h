#pragma once

#include <QObject>
#include <QString>

namespace zumbex::ui {

// Whether the desktop's notification server (org.freedesktop.Notifications,
// which shows the tray balloons of a StatusNotifierItem tray) reads markup in
// a message's body. Such a server drops an address like "<ALICE>" as an
// unknown tag, so balloon texts are escaped for it; any other server shows
// the text as it is. Asked once, without waiting on the bus.
class BalloonMarkup : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Asks the server for its capabilities; the answer arrives later.
    void ask();
    bool serverReadsMarkup() const { return m_markup; }

    // The text as the server should get it.
    QString body(const QString &text) const;
    // "<", ">" and "&" as entities.
    static QString escaped(const QString &text);

private:
    bool m_markup = false;
    bool m_asked = false;
};

} // namespace zumbex::ui
