/*
 * Adapts Qt's accessibility to this program. A factory gives combo boxes, alert windows, the tray
 * balloon and alert text parts their own interfaces, and helpers set accessible names,
 * descriptions, shortcuts and label buddies from the l10n tables. installAccessibility registers
 * the factory once; nameControls, announceAlert and nameTrayBalloon call it first, so these roles
 * are in place from the first named control or alert. nameControls applies each table row to the
 * objects of that name under a root. nameTrayBalloon finds Qt's balloon among the top-level
 * windows by its class name.
 */
#include "ui/app/accessiblenames.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>

namespace zumbex::ui {

namespace {

// A combo box as Qt presents it, except that its name is its own (or its
// label's) and its current entry is only its value.
class ListBoxInterface : public QAccessibleWidget
{
public:
    explicit ListBoxInterface(QComboBox *box)
        : QAccessibleWidget(box, QAccessible::ComboBox)
    { }

    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        // An editable box reports what is typed in its field, which may match no entry; otherwise
        // it reports the selected entry's text.
        if (t == QAccessible::Value)
            return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        // Expanded follows the popup list's visibility, so it changes as the list opens and
        // closes.
        s.expanded = box()->view()->isVisible();
        s.collapsed = !s.expanded;
        s.editable = box()->isEditable();
        return s;
    }

    // The drop-down list first, as Qt's own interface has it, then the
    // entry field of an editable box.
    int childCount() const override { return box()->isEditable() ? 2 : 1; }

    QAccessibleInterface *child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (child->object() == box()->view())
            return 0;
        if (box()->isEditable() && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }

    QStringList actionNames() const override
    {
        // The two toggling actions come first, ahead of the inherited names.
        return QStringList {showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        // Both names toggle the list: an open list is closed, a closed one is opened.
        if (name == showMenuAction() || name == pressAction()) {
            if (box()->view()->isVisible())
                box()->hidePopup();
            else
                box()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface *createInterface(const QString &key, QObject *object)
{
    // Qt calls the factory with the object's class name, which includes the namespace for this
    // program's types; returning null lets Qt fall back to its own interface.
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (key == QLatin1String("QComboBox"))
        return new ListBoxInterface(static_cast<QComboBox *>(widget));
    if (key == QLatin1String("zumbex::ui::AlertWindow") || key == QLatin1String("QBalloonTip"))
        return new QAccessibleWidget(widget, QAccessible::AlertMessage);
    if (key == QLatin1String("zumbex::ui::AlertTextPart"))
        return new QAccessibleWidget(widget, QAccessible::StaticText);
    return nullptr;
}

void setTexts(QObject *target, const QString &name, const QString &help)
{
    if (auto *widget = qobject_cast<QWidget *>(target)) {
        widget->setAccessibleName(name);
        widget->setAccessibleDescription(help);
    } else if (auto *action = qobject_cast<QAction *>(target)) {
        // A menu entry keeps its caption; an action shown as an icon alone
        // (a field's button) takes the name as its text.
        const QList<QObject *> shownIn = action->associatedObjects();
        // associatedObjects holds the menus and widgets the action was added to; only an action
        // that is in no menu gets the name as its text.
        if (std::none_of(shownIn.cbegin(), shownIn.cend(),
                         [](QObject *o) { return qobject_cast<QMenu *>(o) != nullptr; }))
            action->setText(name);
        // Without help text the tooltip falls back to the name, so an icon-only button still shows
        // a tip.
        action->setToolTip(help.isEmpty() ? name : help);
        action->setStatusTip(help);
        action->setWhatsThis(help);
    }
}

} // namespace

void installAccessibility()
{
    static bool installed = false;
    // The static flag makes every later call return at once.
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(createInterface);
}

void nameControls(QObject *root, std::span<const l10n::AccessibleRow> table, int idioma)
{
    installAccessibility();
    for (const l10n::AccessibleRow &row : table) {
        const QString control = QLatin1String(row.control);
        const QString name = l10n::accessibleName(table, control, idioma);
        const QString help = l10n::accessibleHelp(table, control, idioma);
        const QChar mnemonic = l10n::accessibleMnemonic(table, control, idioma);
        // findChildren searches only below root, so the root is matched by name separately.
        if (root->objectName() == control)
            setTexts(root, name, help);
        for (QObject *target : root->findChildren<QObject *>(control)) {
            setTexts(target, name, help);
            // The captions are the product's own, without marks: the key
            // goes on the button itself (a screen reader reads it out).
            if (auto *button = qobject_cast<QAbstractButton *>(target);
                button && !mnemonic.isNull())
                button->setShortcut(QKeySequence(Qt::ALT | Qt::Key(mnemonic.unicode())));
        }
    }
}

void tieLabels(QWidget *root, std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    for (const auto &[labelName, fieldName] : pairs) {
        auto *label = root->findChild<QLabel *>(QLatin1String(labelName));
        auto *field = root->findChild<QWidget *>(QLatin1String(fieldName));
        // A pair with either object missing is skipped without notice.
        if (label && field)
            label->setBuddy(field);
    }
}

void announceAlert(QWidget *window)
{
    installAccessibility();
    QAccessibleEvent event(window, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void nameTrayBalloon(const QString &title, const QString &text, int idioma)
{
    installAccessibility();
    const auto shared = l10n::sharedAccessibleTexts();
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // The balloon is matched by its class name, and hidden balloons are left alone.
        if (qstrcmp(window->metaObject()->className(), "QBalloonTip") != 0 || !window->isVisible())
            continue;
        // Without a title the text serves as the name, so a screen reader still has something to
        // read.
        window->setAccessibleName(title.isEmpty() ? text : title);
        window->setAccessibleDescription(text);
        for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
            // A button without text is taken as the close button; it gets the shared name, with
            // the same words as its tip.
            if (button->text().isEmpty()) {
                button->setAccessibleName(l10n::accessibleName(shared, u"BalloonClose", idioma));
                button->setToolTip(button->accessibleName());
            }
        }
        announceAlert(window);
    }
}

} // namespace zumbex::ui
