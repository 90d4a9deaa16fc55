#pragma once

#include <QCheckBox>

namespace zumbex::ui {

// A check box over a "SI"/"NO" column. Any other value shows the box
// undetermined until the user clicks it; clicks only ever tick or untick.
class YesNoCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit YesNoCheckBox(const QString &text, QWidget *parent = nullptr);

    void setFlag(const QString &flag);
    // "SI", "NO", or an empty text while undetermined.
    QString flag() const;

signals:
    // The user changed the box; `flag` is "SI" or "NO".
    void flagEdited(const QString &flag);

protected:
    void nextCheckState() override;
};

} // namespace zumbex::ui
