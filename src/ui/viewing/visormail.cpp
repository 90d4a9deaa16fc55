/*
 * Shows one received message in a stay-on-top window: a header panel of fixed-position labels
 * above a text browser that loads nothing from outside the message. showMessage fills the labels
 * and the hidden MensajeUID label. DisplayHTML then writes the body to a temp-folder file named
 * from that UID, reads it back, and shows it as HTML or plain text. closeEvent and the destructor
 * remove that file. Position, language and style are read from the preferences at construction,
 * and the button starts the default mail program through the injected locator, lookup and starter.
 */
#include "ui/viewing/visormail.h"

#include "core/alerts/viewerfile.h"
#include "core/l10n/accessibletexts.h"
#include "core/l10n/texts.h"
#include "core/settings/paths.h"
#include "core/settings/preferences.h"
#include "platform/mailprogramlocator.h"
#include "platform/processlookup.h"
#include "ui/app/accessiblenames.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>

#include <cmath>

namespace zumbex::ui {

namespace {

// The largest picture a data: address may carry.
constexpr qsizetype maxInlineImageBytes = 10 * 1024 * 1024;

// A picture the message carries itself as a data: address; nothing otherwise.
QImage inlineImage(const QUrl &url)
{
    // Only data: addresses carry their own bytes; any other scheme gives a null image.
    if (url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
        return {};
    const QString address = url.toString(QUrl::FullyEncoded);
    const int comma = address.indexOf(QLatin1Char(','));
    // This is checked on the encoded text before any decoding: the part after the comma may be up
    // to twice the 10 MiB limit in characters.
    if (comma < 0 || address.size() - comma > maxInlineImageBytes * 2)
        return {};
    // Skips the five characters of "data:"; for example, "data:image/png;base64,..." gives the
    // header "image/png;base64".
    const QString header = address.mid(5, comma - 5);
    const QByteArray encoded = address.mid(comma + 1).toLatin1();
    // The fully encoded form may carry percent escapes even inside base64, so those are undone
    // first.
    const QByteArray bytes = header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)
        ? QByteArray::fromBase64(QByteArray::fromPercentEncoding(encoded))
        : QByteArray::fromPercentEncoding(encoded);
    // Checked again after decoding, because a plain address of up to 20 MiB characters can decode
    // to more than 10 MiB.
    if (bytes.size() > maxInlineImageBytes)
        return {};
    // The format is taken from the bytes themselves; unreadable data gives a null image, which
    // loadResource then replaces.
    return QImage::fromData(bytes);
}

// A document that loads nothing from outside the message: no remote or local
// pictures, no style sheets, no file: addresses and no paths (a path to a
// device or a pipe would block the window). Pictures the message carries as
// data: addresses are shown; any other picture is an empty placeholder, since
// the text layout reads a picture's file by itself when it gets none.
class OfflineDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        // Only pictures get an answer; style sheets and any other resource get nothing.
        if (type != QTextDocument::ImageResource)
            return {};
        QImage image = inlineImage(name);
        if (image.isNull()) {
            // Any picture not carried as a usable data: address is drawn as one transparent pixel,
            // so the layout never reads the picture itself.
            image = QImage(1, 1, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
        }
        return image;
    }
};

class OfflineBrowser : public QTextBrowser
{
public:
    explicit OfflineBrowser(QWidget *parent)
        : QTextBrowser(parent)
    {
        // The browser owns the document, and its pictures go through
        // OfflineDocument::loadResource.
        setDocument(new OfflineDocument(this));
    }
    // Turns off QTextBrowser's own resource loading, which would read from files and its search
    // paths.
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

QLabel *label(QWidget *parent, const char *name, int x, int y, int pixels, bool bold, bool italic)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    l->setFont(font);
    l->move(x, y);
    // Plain text, so markup in a sender's name or a subject is shown as typed and never rendered.
    l->setTextFormat(Qt::PlainText);
    return l;
}

int roundHalfEven(double value)
{
    // nearbyint uses the default rounding mode, which rounds halves to even: 102.5 gives 102 and
    // 103.5 gives 104.
    return int(std::nearbyint(value));
}

} // namespace

// Null arguments are replaced by the platform's default locator, lookup and starter. The flags
// give a window that stays on top, with title, maximise and close buttons but no minimise button.
TVisor_Mail::TVisor_Mail(std::unique_ptr<platform::MailProgramLocator> locator,
                         std::unique_ptr<platform::ProcessLookup> lookup,
                         std::unique_ptr<platform::ProgramStarter> starter, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                  | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
                  | Qt::WindowCloseButtonHint)
    , m_locator(locator ? std::move(locator) : platform::createMailProgramLocator())
    , m_lookup(lookup ? std::move(lookup) : platform::createProcessLookup())
    , m_starter(starter ? std::move(starter) : platform::createProgramStarter())
{
    setObjectName(QStringLiteral("Visor_Mail"));
    setWindowTitle(QStringLiteral("ZUMBEX"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    setFont(font);
    resize(742, 562);

    MensajeUID = new QLabel(this);
    MensajeUID->setObjectName(QStringLiteral("MensajeUID"));
    // Never shown; it holds the message UID from which DisplayHTML names the body file.
    MensajeUID->hide();

    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel_Recibe"));
    panel->setGeometry(0, 0, width(), 133);

    auto *bevel = new QFrame(panel);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameShape(QFrame::Box);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(0, 73, 740, 56);

    CUENTA = label(panel, "CUENTA", 8, 3, 16, true, false);
    auto *labelDesde = label(panel, "Label_desde", 8, 30, 13, false, false);
    Desde = label(panel, "Desde", 57, 30, 13, false, false);
    auto *labelAsunto = label(panel, "Label_asunto", 8, 53, 13, true, false);
    Asunto = label(panel, "Asunto", 72, 53, 13, true, false);
    auto *labelPara = label(panel, "Label_para", 7, 75, 11, false, true);
    Para = label(panel, "Para", 39, 75, 11, false, true);
    auto *label4 = label(panel, "Label4", 7, 94, 11, false, true);
    CC = label(panel, "CC", 59, 94, 11, false, true);
    Fecha = label(panel, "Fecha", 8, 112, 11, false, true);

    m_mailButton = new QPushButton(panel);
    m_mailButton->setObjectName(QStringLiteral("SpeedButton1"));
    m_mailButton->setGeometry(521, 0, 219, 29);
    m_mailButton->setIcon(QIcon::fromTheme(QStringLiteral("mail-send-receive"),
                                           QIcon::fromTheme(QStringLiteral("mail-message"))));
    // Tab reaches it; a click leaves the focus in the message.
    m_mailButton->setFocusPolicy(Qt::TabFocus);
    connect(m_mailButton, &QAbstractButton::clicked, this, &TVisor_Mail::startMailProgram);

    m_browser = new OfflineBrowser(this);
    m_browser->setObjectName(QStringLiteral("Visor_HTML"));
    // Clicked links neither navigate the browser nor open anywhere else.
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    // The browser starts at y = 130, three pixels above the panel's bottom, and fills the rest of
    // the window.
    m_browser->setGeometry(0, 130, width(), height() - 130);

    // Escape closes the viewer, as it does a dialog.
    auto *close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);

    // Preferences are read first, because the label colours below and the texts set by
    // Cambia_Idioma depend on m_style and m_language.
    readPreferences();
    // For ID_SkinGlobal 0 to 4 the header labels are drawn in white.
    if (m_style <= 4) {
        for (QLabel *l :
             {labelDesde, labelAsunto, labelPara, label4, Para, Desde, Asunto, Fecha, CUENTA}) {
            QPalette palette = l->palette();
            palette.setColor(QPalette::WindowText, Qt::white);
            l->setPalette(palette);
        }
    }
    Cambia_Idioma();
}

TVisor_Mail::~TVisor_Mail()
{
    // Quitting with the viewer open never reaches its close: the decrypted
    // body must not stay on disk.
    removeBodyFile();
}

void TVisor_Mail::removeBodyFile()
{
    // Clearing the name makes a second call, such as from close and then the destructor, do
    // nothing.
    if (!m_bodyFile.isEmpty())
        QFile::remove(m_bodyFile);
    m_bodyFile.clear();
}

QPoint TVisor_Mail::placement(std::optional<int> storedTop, std::optional<int> storedLeft,
                              QSize window, QSize screen)
{
    int top;
    // A stored top is kept unless the window would end within 25 pixels of the screen's bottom.
    // With screen 768, window 562 and stored 300, 300 + 562 = 862 is more than 743, so top becomes
    // 181; a value below zero becomes 0.
    if (storedTop) {
        top = *storedTop;
        if (top + window.height() > screen.height() - 25)
            top = screen.height() - window.height() - 25;
        if (top < 0)
            top = 0;
    } else {
        top = roundHalfEven((screen.height() - window.height()) / 2.0);
    }
    int left;
    if (storedLeft) {
        left = *storedLeft;
        // A stored left that would push the window past the right edge is pulled back to 25 pixels
        // short of it. With screen 1024, window 742 and stored 600, left becomes 1024 - 742 - 25 =
        // 257.
        if (left + window.width() > screen.width())
            left = screen.width() - window.width() - 25;
        if (left < 0)
            left = 0;
    } else {
        // With no stored value the window is centred: (1024 - 742) / 2 = 141.
        left = roundHalfEven((screen.width() - window.width()) / 2.0);
    }
    return {left, top};
}

void TVisor_Mail::readPreferences()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize(1024, 768);
    try {
        settings::Preferences preferences;
        using settings::Pref;
        // A preference of the wrong type reads as absent, so it gets the default and is written
        // back.
        auto readOrNothing = [&](settings::TypedPrefKey<int> key) -> std::optional<int> {
            try {
                return preferences.read(key);
            } catch (const settings::PreferenceTypeError &) {
                return std::nullopt;
            }
        };
        const std::optional<int> top = readOrNothing(Pref::Visor_Top);
        const std::optional<int> left = readOrNothing(Pref::Visor_Left);
        // The frame size, title bar included, is what must fit on the screen.
        const QPoint at = placement(top, left, frameGeometry().size(), screenSize);
        move(at);
        if (!top)
            preferences.set(Pref::Visor_Top, at.y());
        if (!left)
            preferences.set(Pref::Visor_Left, at.x());
        m_language = readOrNothing(Pref::Idioma).value_or(-1);
        // A missing or negative language is replaced by the default and stored.
        if (m_language < 0) {
            m_language = settings::defaultValue(Pref::Idioma);
            preferences.set(Pref::Idioma, m_language);
        }
        const std::optional<int> style = readOrNothing(Pref::ID_SkinGlobal);
        m_style = style.value_or(settings::defaultValue(Pref::ID_SkinGlobal));
        if (!style)
            preferences.set(Pref::ID_SkinGlobal, m_style);
        preferences.sync();
    } catch (const std::exception &) {
        m_language = 0;
        m_style = 0;
    }
}

void TVisor_Mail::Cambia_Idioma()
{
    // Each row names a label or button by object name; a name that matches neither is skipped.
    for (const l10n::TextRow &row : l10n::viewerTexts()) {
        const QString text
            = QString::fromUtf8(l10n::isSpanish(m_language) ? row.spanish : row.english);
        if (auto *l = findChild<QLabel *>(QLatin1String(row.name)))
            l->setText(text);
        else if (auto *button = findChild<QAbstractButton *>(QLatin1String(row.name)))
            button->setText(text);
    }
    // Labels sit at fixed positions with no layout, so each is resized to fit its new text.
    for (QLabel *l : findChildren<QLabel *>())
        l->adjustSize();
    nameControls(this, l10n::viewerAccessibleTexts(), m_language);
}

void TVisor_Mail::DisplayHTML(const QStringList &body)
{
    update();
    // Only the body shown last is on disk; its name is known before it is
    // written, so that a failed write leaves nothing behind either.
    const QString next
        = QDir(paths::tempFolder()).filePath(alerts::viewerFileName(MensajeUID->text()));
    if (!m_bodyFile.isEmpty() && m_bodyFile != next)
        QFile::remove(m_bodyFile);
    m_bodyFile = next;
    m_bodyFile = alerts::writeViewerFile(paths::tempFolder(), MensajeUID->text(), body);
    for (QLabel *l : findChildren<QLabel *>())
        l->adjustSize();

    QFile file(m_bodyFile);
    // A body file that cannot be read back throws std::runtime_error to the caller, and the
    // browser keeps what it showed before.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the message body file");
    const QString contents = QString::fromUtf8(file.readAll());
    // mightBeRichText picks HTML or plain text; for plain bodies, each CRLF is turned into a
    // single LF.
    if (Qt::mightBeRichText(contents))
        m_browser->setHtml(contents);
    else
        m_browser->setPlainText(
            QString(contents).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    m_browser->show();
}

void TVisor_Mail::closeEvent(QCloseEvent *event)
{
    try {
        settings::Preferences preferences;
        // The position is stored as the window's x and y, and placement clamps it again the next
        // time a viewer is built.
        preferences.set(settings::Pref::Visor_Left, x());
        preferences.set(settings::Pref::Visor_Top, y());
        preferences.sync();
    } catch (const std::exception &) {
        // Position not stored; the viewer still closes.
    }
    removeBodyFile();
    event->accept(); // hidden, not destroyed
}

void TVisor_Mail::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Panel, bevel and browser have no layout, so they follow the window's width here; std::max
    // keeps their sizes from going negative in a very small window.
    if (auto *panel = findChild<QWidget *>(QStringLiteral("Panel_Recibe")))
        panel->resize(width(), 133);
    if (auto *bevel = findChild<QFrame *>(QStringLiteral("Bevel1")))
        bevel->resize(std::max(0, width() - 2), 56);
    m_browser->setGeometry(0, 130, width(), std::max(0, height() - 130));
}

void TVisor_Mail::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Each time the window becomes active, the texts and label sizes are set again from
    // m_language.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Cambia_Idioma();
}

void TVisor_Mail::startMailProgram()
{
    const QString path = m_locator->defaultMailProgram();
    if (path.isEmpty()) {
        // Nothing to start: say so instead of doing nothing.
        const QString text = l10n::message(u"NoMailProgramText", m_language);
        // The tooltip appears just below the button's lower-left corner, and the same text is also
        // sent with mailProgramMissing.
        QToolTip::showText(m_mailButton->mapToGlobal(QPoint(0, m_mailButton->height())), text,
                           m_mailButton);
        emit mailProgramMissing(text);
        return;
    }
    // Only the program's file name is looked up, so a running program of that name is not started
    // again.
    if (!m_lookup->isRunning(QFileInfo(path).fileName()))
        m_starter->start(path); // a program that does not start reports nothing
    if (path.size() > 5)
        close();
}

void TVisor_Mail::showMessage(const alerts::ViewedMessage &message, const QString &caption,
                              const QString &dateLabel)
{
    CUENTA->setText(caption);
    // The UID is set before DisplayHTML, which names the body file from it.
    MensajeUID->setText(message.uid);
    Fecha->setText(dateLabel + message.date);
    // With an address the sender reads as name<address>, with no space between; without one, the
    // name stands alone.
    Desde->setText(message.fromEmail.isEmpty() ? message.fromName
                                               : message.fromName + QLatin1Char('<')
                           + message.fromEmail + QLatin1Char('>'));
    Asunto->setText(message.subject);
    Para->setText(message.to);
    CC->setText(message.cc);
    DisplayHTML(message.body);
}

} // namespace zumbex::ui
