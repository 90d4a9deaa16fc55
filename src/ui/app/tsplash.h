#pragma once

#include <QWidget>

class QLabel;

namespace zumbex::ui {

// The welcome window shown while the program starts: borderless, 195 × 192,
// centred, the program's picture with the version at its top-left corner.
class TSplash : public QWidget
{
    Q_OBJECT

public:
    explicit TSplash(QWidget *parent = nullptr);

    QLabel *versionLabel() const { return m_version; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *m_picture;
    QLabel *m_version;
};

} // namespace zumbex::ui
