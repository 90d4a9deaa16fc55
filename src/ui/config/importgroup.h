#pragma once

#include <QGroupBox>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace zumbex::ui {

// The configuration window's "Import" group: whether the contacts' birthdays
// (Cumple_Contactos) and the calendar's events (Eventos_Calendario) are
// imported, and from where (Fichero_Contactos, Fichero_Calendario: a file or
// a folder). Every change is written to the preferences at once.
class ImportGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit ImportGroup(QWidget *parent = nullptr);

    // Reads the four preferences (missing ones are written with their defaults).
    void load();
    // Relabels for a language index (0 Spanish, 1 English; others keep Spanish).
    void setLanguage(int idioma);

    QCheckBox *contactsOption() const { return m_contacts; }
    QCheckBox *calendarOption() const { return m_calendar; }
    QLineEdit *contactsSource() const { return m_contactsPath; }
    QLineEdit *calendarSource() const { return m_calendarPath; }

private:
    void save();
    void pick(QLineEdit *target, bool folder, const QString &filter);

    QCheckBox *m_contacts;
    QCheckBox *m_calendar;
    QLineEdit *m_contactsPath;
    QLineEdit *m_calendarPath;
    QPushButton *m_buttons[4]; // contacts file, contacts folder, calendar file, calendar folder
    int m_language = 0;
    bool m_loading = false;
};

} // namespace zumbex::ui
