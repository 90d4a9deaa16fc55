/*
 * Maps a "SI"/"NO" text onto a check box and gives back the text the box now shows, with an
 * undetermined state for any other value.
 */
#include "ui/config/yesnocheckbox.h"

#include "core/accounts/accountcatalog.h"

namespace zumbex::ui {

YesNoCheckBox::YesNoCheckBox(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
{
    // Tristate lets setFlag show an unknown value as partially checked.
    setTristate(true);
    connect(this, &QCheckBox::clicked, this, [this]() { emit flagEdited(flag()); });
}

void YesNoCheckBox::setFlag(const QString &flag)
{
    if (flag == accounts::yesText())
        setCheckState(Qt::Checked);
    else if (flag == accounts::noText())
        setCheckState(Qt::Unchecked);
    else
        setCheckState(Qt::PartiallyChecked);
}

QString YesNoCheckBox::flag() const
{
    switch (checkState()) {
    case Qt::Checked:
        return accounts::yesText();
    case Qt::Unchecked:
        return accounts::noText();
    default:
        return {};
    }
}

void YesNoCheckBox::nextCheckState()
{
    // A partial or unticked box becomes ticked and a ticked one unticked, so a click never reaches
    // the partial state and clicked always reports SI or NO.
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

} // namespace zumbex::ui
