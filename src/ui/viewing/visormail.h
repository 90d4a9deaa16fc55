#pragma once

#include "core/alerts/viewerfile.h"
#include "platform/mailprogramlocator.h"
#include "platform/processlookup.h"
#include "platform/programstarter.h"

#include <QSize>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QTextBrowser;
class QAbstractButton;

namespace zumbex::ui {

// The message viewer: header labels of one captured message and its body,
// shown without scripts and without loading anything (remote images, style
// sheets, local files) the body refers to. Created once and reused: closing
// hides it, stores its position and deletes the body file.
class TVisor_Mail : public QWidget
{
    Q_OBJECT

public:
    // Reads the position, the language and the style index from the preferences.
    // A missing adapter is the running system's one.
    explicit TVisor_Mail(std::unique_ptr<platform::MailProgramLocator> locator = {},
                         std::unique_ptr<platform::ProcessLookup> lookup = {},
                         std::unique_ptr<platform::ProgramStarter> starter = {},
                         QWidget *parent = nullptr);
    ~TVisor_Mail() override;

    // Filled by the caller before DisplayHTML.
    QLabel *CUENTA = nullptr;
    QLabel *MensajeUID = nullptr;
    QLabel *Fecha = nullptr;
    QLabel *Desde = nullptr;
    QLabel *Asunto = nullptr;
    QLabel *Para = nullptr;
    QLabel *CC = nullptr;

    // Writes the body into the private TEMP folder under a name made from
    // MensajeUID and shows it. Throws std::runtime_error when the file cannot
    // be written.
    void DisplayHTML(const QStringList &body);
    // Fills the header labels (the date after `dateLabel`) and shows the body.
    void showMessage(const alerts::ViewedMessage &message, const QString &caption,
                     const QString &dateLabel);
    // Applies the viewer's language (taken when the window was created).
    void Cambia_Idioma();

    int language() const { return m_language; }
    int styleIndex() const { return m_style; }
    // Full path of the body file shown last; empty when none.
    QString bodyFile() const { return m_bodyFile; }
    QTextBrowser *browser() const { return m_browser; }

    // The window's top-left from the stored Visor_Top and Visor_Left (when
    // present), kept on a screen of that size.
    static QPoint placement(std::optional<int> storedTop, std::optional<int> storedLeft,
                            QSize window, QSize screen);

signals:
    // The mail program button found no program; `text` says so in the
    // viewer's language (it is also shown beside the button).
    void mailProgramMissing(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void startMailProgram();
    void removeBodyFile();
    void readPreferences();

    std::unique_ptr<platform::MailProgramLocator> m_locator;
    std::unique_ptr<platform::ProcessLookup> m_lookup;
    std::unique_ptr<platform::ProgramStarter> m_starter;
    QTextBrowser *m_browser = nullptr;
    QAbstractButton *m_mailButton = nullptr;
    int m_language = 0;
    int m_style = 0;
    QString m_bodyFile;
};

} // namespace zumbex::ui
