#pragma once

#include "core/l10n/accessibletexts.h"

#include <QString>

#include <initializer_list>
#include <span>
#include <utility>

class QObject;
class QWidget;

namespace zumbex::ui {

// Qt's own interfaces miss three things a screen reader needs here: lists
// (combo boxes) answer with their label rather than their current value,
// alert windows and the tray's balloon carry the alert role, and the parts of
// an alert are plain text. Installed once; every call below does it.
void installAccessibility();

// Gives each control of the table found under `root` (or `root` itself) its
// name and description in the language; actions get them as text and tip.
void nameControls(QObject *root, std::span<const l10n::AccessibleRow> table, int idioma);

// Makes each label (first) the buddy of its field (second), both found
// under `root` by objectName: the field is then read with the label's words
// and reached by the label's mnemonic.
void tieLabels(QWidget *root, std::initializer_list<std::pair<const char *, const char *>> pairs);

// Tells assistive technology that `window` (an alert) has just appeared; its
// name is what is read out.
void announceAlert(QWidget *window);

// Names the balloon Qt draws for a tray message when no notification service
// shows it (its window, its close button) and announces it. No-op when there
// is none.
void nameTrayBalloon(const QString &title, const QString &text, int idioma);

} // namespace zumbex::ui
