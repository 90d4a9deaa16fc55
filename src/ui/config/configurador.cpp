/*
 * Runs the configuration dialog. The constructor builds the account editor, the preferences page,
 * the grids panel with an import page appended, and the status line, and wires their signals to
 * the save and retranslate handlers. Filling is deferred to the first showing: FormActivate loads
 * the preferences, the account model and the grids once, guarded by m_filled. Closing goes through
 * FormClose, guarded by m_closed, from done() or the destructor. useSignInTokens links the
 * verification, the editor's sign-in box and a token store through a shared PendingName, so a
 * sign-in made under a provisional account name follows the name the user finally types.
 */
#include "ui/config/configurador.h"

#include "core/accounts/accountcatalog.h"
#include "core/accounts/accountmodel.h"
#include "core/alerts/alertrecord.h"
#include "core/auth/tokenstore.h"
#include "core/l10n/accessibletexts.h"
#include "core/l10n/texts.h"
#include "core/polling/watchedfolders.h"
#include "core/settings/preferences.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"
#include "core/version.h"
#include "platform/secretstore.h"
#include "ui/alerts/alertmanager.h"
#include "ui/alerts/soundplayer.h"
#include "ui/app/accessiblenames.h"
#include "ui/config/accounteditor.h"
#include "ui/config/accountverification.h"
#include "ui/config/gridspanel.h"
#include "ui/config/importgroup.h"
#include "ui/config/preferencespage.h"
#include "ui/config/signinbox.h"
#include "ui/styles/visualstyles.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

namespace zumbex::ui {

// The default style function ignores the index and applies the visual style by name;
// setProgramStyleFunction can replace it.
TConfigurador::TConfigurador(store::DataStore &store, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_applyStyle([](int, const QString &name) { applyVisualStyle(name); })
{
    setObjectName(QStringLiteral("TConfigurador"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(1008, 650);
    setSizeGripEnabled(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 0);
    layout->setSpacing(8);

    // The editor is created first because AccountVerification, the tab-order fixes and the sign-in
    // wiring below all reach it.
    m_editor = new AccountEditor(this);
    m_editor->setFixedHeight(258);
    layout->addWidget(m_editor);

    auto *lower = new QHBoxLayout;
    lower->setSpacing(10);
    auto *preferencesFrame = new QGroupBox(this);
    preferencesFrame->setObjectName(QStringLiteral("Panel3"));
    auto *preferencesBox = new QVBoxLayout(preferencesFrame);
    preferencesBox->setContentsMargins(8, 8, 8, 8);
    m_preferences = new PreferencesPage(preferencesFrame);
    preferencesBox->addWidget(m_preferences, 1);
    // The test button is handed to the preferences page to be placed there, but its click is
    // handled here.
    auto *testAlert = new QPushButton(QStringLiteral("MOSTRAR AVISO"), preferencesFrame);
    testAlert->setObjectName(QStringLiteral("SpeedButton5"));
    testAlert->setMinimumWidth(180);
    connect(testAlert, &QPushButton::clicked, this, &TConfigurador::showTestAlert);
    m_preferences->addAction(testAlert);
    lower->addWidget(preferencesFrame, 1);

    auto *right = new QVBoxLayout;
    m_grids = new GridsPanel(this);
    m_grids->setFixedWidth(300);
    right->addWidget(m_grids, 1);
    // The import options of contacts and calendars, as the last page under
    // the grids; the page carries the title.
    auto *import = new QGroupBox(this);
    import->setObjectName(QStringLiteral("Import"));
    import->setFlat(true);
    auto *importBox = new QVBoxLayout(import);
    importBox->setContentsMargins(0, 0, 0, 0);
    m_import = new ImportGroup(import);
    m_import->setFlat(true);
    importBox->addWidget(m_import);
    importBox->addStretch(1);
    // The index returned by addPage is kept so that Cambia_Idioma can later move the import
    // group's translated title onto this page.
    m_importPage = m_grids->addPage(import, QString());
    lower->addLayout(right);
    layout->addLayout(lower, 1);

    m_status = new StatusLine(this);
    m_status->setObjectName(QStringLiteral("Estado"));
    m_status->setSizeGripEnabled(false);
    layout->addWidget(m_status);

    // The verification reports through the status line and asks this window for messages, saving
    // and the current language through callbacks instead of holding the window itself.
    m_verification = new AccountVerification(m_editor, m_status, this);
    m_verification->setMessageFunction(
        [this](QMessageBox::Icon icon, const QString &text) { showMessage(int(icon), text); });
    // A successful connection check also writes the preferences, so a verified account is never
    // left with unsaved options.
    m_verification->setConnectedFunction([this]() { GUARDA_DATOS(); });
    m_verification->setLanguageFunction([this]() { return m_language; });
    // This must follow the creation of m_verification and m_editor, since it installs token
    // callbacks on both.
    useSignInTokens();

    m_sound = new SoundPlayer(this);

    connect(m_editor, &AccountEditor::storeFailed, this,
            [this](const QString &message) { showMessage(QMessageBox::Critical, message); });
    connect(m_grids, &GridsPanel::storeFailed, this,
            [this](const QString &message) { showMessage(QMessageBox::Critical, message); });
    connect(m_preferences, &PreferencesPage::soundChanged, this, &TConfigurador::soundChosen);
    connect(m_preferences, &PreferencesPage::styleChosen, this, &TConfigurador::globalStyleChosen);
    connect(m_preferences, &PreferencesPage::languageChosen, this, &TConfigurador::languageChosen);
    connect(m_preferences, &PreferencesPage::previewSound, this, &TConfigurador::previewSound);

    // Enter in a field presses nothing.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // Each pair names a label and the field it describes, matched by object name among this
    // window's children.
    tieLabels(this,
              {{"Label2", "DBLookupComboBox1"},
               {"Label24", "DBEdit9"},
               {"Label25", "DBEdit10"},
               {"Label9", "DBEdit1"},
               {"Label17", "DBEdit2"},
               {"Label14", "DBEdit3"},
               {"Label12", "DBAdvMaskEdit1"},
               {"Label20", "DBEdit5"},
               {"Label21", "DBEdit6"},
               {"Label19", "DBEdit7"},
               {"Label18", "DBAdvMaskEdit2"},
               {"Label5", "DBComboBox1"},
               {"authenticationLabel", "authenticationChoice"},
               {"lblTime", "Minutos"},
               {"Label1", "Segundos"},
               {"Label3", "Brillo1"},
               {"Label4", "Brillo2"},
               {"Label15", "Estilo_Global"},
               {"Label6", "Idioma"},
               {"Label7", "NxNumberEdit1"},
               {"Label8", "NxNumberEdit2"}});
    // Qt leaves the page buttons of a tool box out of the Tab order.
    for (QAbstractButton *page :
         m_grids->findChildren<QAbstractButton *>(QStringLiteral("qt_toolbox_toolboxbutton")))
        page->setFocusPolicy(Qt::TabFocus);
    // This applies the texts of the starting language before any preferences are read;
    // FormActivate repeats it with the loaded language.
    Cambia_Idioma();
}

TConfigurador::~TConfigurador()
{
    FormClose();
}

void TConfigurador::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the first showing centres the window and fills it; later showings keep the position and
    // contents.
    if (m_filled)
        return;
    if (const QScreen *shown = screen()) {
        const QRect area = shown->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    FormActivate();
}

void TConfigurador::FormActivate()
{
    // The guard makes filling happen once even if FormActivate is called again directly.
    if (m_filled)
        return;
    m_filled = true;
    {
        settings::Preferences store;
        // The page reads its values from a Preferences object that lives only for this load.
        m_preferences->load(store);
    }
    m_import->load();
    m_language = m_preferences->language();
    Cambia_Idioma();
    repaint();

    // If the store cannot be opened, the editor is left without a model and the error is shown;
    // the window stays usable for the preferences.
    try {
        store::Connection &connection = m_store.connection();
        m_accounts = std::make_unique<accounts::AccountModel>(connection);
        m_accounts->reload();
        m_editor->setModel(m_accounts.get());
        m_grids->open(connection);
        m_grids->retranslate(m_language);
    } catch (const store::StoreError &error) {
        m_editor->setModel(nullptr);
        showMessage(QMessageBox::Critical, error.message());
    }
}

void TConfigurador::done(int result)
{
    // FormClose is idempotent, so the destructor calling it again after done() does nothing.
    FormClose();
    QDialog::done(result);
}

void TConfigurador::reject()
{
    // While a check runs the band is locked; closing then drops its changes.
    if (m_filled && !m_closed && !m_verification->isChecking()) {
        // After "verify and save" the window closes once the check stored the row.
        const auto closeLater = [this]() {
            // Posting reject() through a zero timer lets the save finish first; the visibility
            // test stops a second close of a window that already closed.
            QTimer::singleShot(0, this, [this]() {
                if (isVisible())
                    reject();
            });
        };
        // A false return keeps the window open; the editor either keeps it for the user or calls
        // closeLater once its save completes.
        if (!m_editor->settleUnsaved(closeLater))
            return;
    }
    QDialog::reject();
}

void TConfigurador::FormClose()
{
    // Nothing is stored for a window that was never filled, and a second call does nothing.
    if (m_closed || !m_filled)
        return;
    m_closed = true;
    // Pending account changes are dropped, an unverified new account with them.
    m_editor->setModel(nullptr);
    m_accounts.reset();
    // Birthday and event changes are kept; rows that cannot be stored go
    // without a word. Blocked entries only by their save button.
    m_grids->closeAndStore();
    // The preferences are written last, after the grids have been stored.
    GUARDA_DATOS();
    m_testAlertManager.reset();
}

void TConfigurador::GUARDA_DATOS()
{
    settings::Preferences store;
    m_preferences->save(store);
    // A negative language index, such as no selection (-1), is stored as 0 in m_language.
    m_language = std::max(m_preferences->language(), 0);
}

void TConfigurador::soundChosen()
{
    GUARDA_DATOS();
}

void TConfigurador::globalStyleChosen(int index, const QString &name)
{
    // The style is applied before the preferences are written, so the program shows the new style
    // at once.
    if (m_applyStyle)
        m_applyStyle(index, name);
    GUARDA_DATOS();
}

void TConfigurador::languageChosen()
{
    GUARDA_DATOS();
    // The language is saved first, so Cambia_Idioma reads the newly chosen value through
    // m_language.
    Cambia_Idioma();
}

void TConfigurador::previewSound(const QString &sound)
{
    m_sound->play(sound);
}

void TConfigurador::Cambia_Idioma()
{
    // Only languages 0 and 1 have texts; any other value leaves every caption as it is.
    if (m_language != 0 && m_language != 1)
        return;
    m_editor->signInBox()->setLanguage(m_language);
    // Controls by name, compared without regard to case as the product's
    // tables spell a few of them differently.
    QHash<QString, QWidget *> byName;
    const QList<QWidget *> children = findChildren<QWidget *>();
    // Unnamed widgets are skipped; names are lower-cased so that rows spelled with a different
    // case still match.
    for (QWidget *child : children) {
        if (!child->objectName().isEmpty())
            byName.insert(child->objectName().toLower(), child);
    }
    for (const l10n::TextRow &row : l10n::configurationTexts()) {
        const QString name = QString::fromLatin1(row.name);
        const QString text = l10n::text(l10n::configurationTexts(), name, m_language);
        if (name == QLatin1String("Caption")) {
            // The window title also carries the version letters.
            setWindowTitle(text + Versionletra());
            continue;
        }
        if (name.endsWith(QLatin1String(".header")))
            continue; // the grids' headers
        if (QWidget *widget = byName.value(name.toLower())) {
            // Radio buttons keep their checked state: only their text changes.
            if (auto *label = qobject_cast<QLabel *>(widget))
                label->setText(text);
            else if (auto *button = qobject_cast<QAbstractButton *>(widget))
                button->setText(text);
            else if (auto *group = qobject_cast<QGroupBox *>(widget))
                group->setTitle(text);
            continue;
        }
        // A row that names no widget but has a dot sets a list item: for "Idioma.1", item 1 of the
        // combo box "Idioma" gets the text. A leading dot (position 0) is not treated this way.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot > 0) {
            if (auto *list = qobject_cast<QComboBox *>(byName.value(name.left(dot).toLower())))
                list->setItemText(name.mid(dot + 1).toInt(), text);
        }
    }
    m_grids->retranslate(m_language);
    m_editor->setLanguage(m_language);
    m_import->setLanguage(m_language);
    // The import group's translated title moves to its page in the grids panel and is then cleared
    // on the group, so it is shown only once.
    m_grids->setPageTitle(m_importPage, m_import->title());
    m_import->setTitle(QString());
    // These texts go to the shared variables for use outside this window, in the chosen language.
    variables().texts.VerifyFailedText
        = l10n::text(l10n::configurationTexts(), u"VerifyFailedText", m_language);
    variables().texts.PopFailedText
        = l10n::text(l10n::configurationTexts(), u"PopFailedText", m_language);
    nameControls(this, l10n::configurationAccessibleTexts(), m_language);
    update();
}

void TConfigurador::showTestAlert()
{
    AlertOptions options = AlertOptions::defaults(screen());
    // Radio index 1 selects bottom-right or slide; every other index, including none, gives
    // top-right or fade.
    options.corner = m_preferences->radioIndex(QStringLiteral("Localizacion")) == 1
        ? AlertOptions::Corner::BottomRight
        : AlertOptions::Corner::TopRight;
    options.showing = m_preferences->radioIndex(QStringLiteral("Forma_Avisos")) == 1
        ? AlertOptions::Animation::Slide
        : AlertOptions::Animation::Fade;
    options.hiding = m_preferences->radioIndex(QStringLiteral("Forma_Avisos2")) == 1
        ? AlertOptions::Animation::Slide
        : AlertOptions::Animation::Fade;
    options.animationMs = 1000;
    options.setFontPointSizes(11, 10);
    options.language = m_language;
    // The on-screen controls decide: a fresh manager for every test.
    m_testAlertManager = std::make_unique<AlertManager>(options);

    QString caption;
    alerts::AlertRecord record;
    record.backColor = QString::number(alerts::defaultBackColour);
    record.inkColor = QString::number(alerts::defaultInkColour);
    // Without an account model or a selected row, the caption stays empty and the default colours
    // are used.
    if (m_accounts && m_editor->currentRow() >= 0) {
        const int row = m_editor->currentRow();
        caption = m_accounts->value(row, u"DENOMINACION").toString().toUpper();
        const QVariant fondo = m_accounts->value(row, u"FONDO");
        const QVariant tinta = m_accounts->value(row, u"TINTA");
        // An account without colours yet shows the first style's.
        if (!accounts::RowTableModel::isEmptyValue(fondo)
            && !accounts::RowTableModel::isEmptyValue(tinta)) {
            record.backColor = QString::number(fondo.toLongLong());
            record.inkColor = QString::number(tinta.toLongLong());
        }
    }
    // A sample in the window's language, dated now.
    const QDateTime now = QDateTime::currentDateTime();
    // The sample's lines are separated by carriage returns: an ID and the date and time, then the
    // sender, then the subject.
    const QString text = QStringLiteral(" ID: 234 ") + l10n::shortDateText(now.date(), m_language)
        + QLatin1Char(' ') + now.time().toString(QStringLiteral("HH:mm")) + QLatin1Char('\r')
        + l10n::message(u"TestAlertFrom", m_language) + QStringLiteral("test@zumbex.invalid>\r")
        + l10n::message(u"TestAlertSubject", m_language) + QLatin1Char('\r');
    m_testAlertManager->show(caption, text, record);
    // The sound plays only when the check box on the preferences page is ticked.
    if (m_preferences->findChild<QAbstractButton *>(QStringLiteral("CheckBox1"))->isChecked())
        m_sound->play(m_preferences->soundName());
}

void TConfigurador::showMessage(int icon, const QString &text)
{
    // The box is opened without blocking and deletes itself when closed, so several messages can
    // stack.
    auto *box = new QMessageBox(QMessageBox::Icon(icon), QStringLiteral("ZUMBEX"), text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

namespace {

// Where the sign-in of the account being added is kept while its name is
// still being typed: the sign-in is stored under the name it had then, and
// moved to the final name when the check first asks for it.
struct PendingName
{
    // Guards both names: they are changed by UI-thread signals and read from the token callbacks.
    QMutex lock;
    // The name under which the last sign-in was stored.
    QString storedUnder;
    // The name the user currently wants for the new account.
    QString wanted;
};

} // namespace

// Sign-ins are kept in the keyring (else the data file); the account check
// and the sign-in box share them.
void TConfigurador::useSignInTokens()
{
    // One token store is shared by every callback below; each lambda captures it and the pending
    // names by shared pointer, so they outlive this call.
    const auto tokens = auth::TokenStore::create(platform::createSecretStore(), m_store);
    const auto pending = std::make_shared<PendingName>();
    // Keyring calls can take their whole time-out: one at a time, off the UI thread.
    m_tokenWork = new QThreadPool(this);
    // A single worker thread makes removals run in order and one at a time.
    m_tokenWork->setMaxThreadCount(1);

    const auth::AccessTokenSource source = auth::accessTokenSource(tokens);
    m_verification->setAccessTokenSource(
        [tokens, pending, source](const QString &account, const QString &provider, bool renew) {
            // The lock is never held over the keyring: the UI thread takes it too.
            QString from;
            {
                QMutexLocker locked(&pending->lock);
                // Example: the sign-in was stored under "ann" and the name is now "ann2". A
                // request for "ann2" matches wanted and differs from storedUnder, so the tokens
                // are moved from "ann" to "ann2" before they are read.
                if (account == pending->wanted && pending->storedUnder != account)
                    from = pending->storedUnder;
            }
            if (!from.isEmpty()) {
                try {
                    tokens->rename(from, account);
                    QMutexLocker locked(&pending->lock);
                    // The stored name is updated only if no signal changed it during the rename.
                    if (pending->storedUnder == from)
                        pending->storedUnder = account;
                } catch (const std::exception &) {
                    // Not moved: the check reports the account as not signed in.
                }
            }
            return source(account, provider, renew);
        });
    m_editor->setAccessTokenSource(source);
    QPointer<PreferencesPage> preferences(m_preferences);
    // The saver returns no error and, as its second value, whether the tokens went only to memory.
    // A failure returns the exception text and false.
    m_editor->signInBox()->setTokenSaver(
        [tokens, preferences](const QString &account,
                              const auth::TokenSet &set) -> SignInBox::TokenSaveResult {
            try {
                const auth::TokenStore::Place place = tokens->save(account, set);
                const bool inKeyring = place == auth::TokenStore::Place::Keyring;
                // The page update is posted to the application object's thread, and the QPointer
                // skips it if the page is gone by then.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [preferences, inKeyring] {
                        if (preferences)
                            preferences->setTokensInKeyring(inKeyring);
                    },
                    Qt::QueuedConnection);
                return SignInBox::TokenSaveResult {std::nullopt,
                                                   place == auth::TokenStore::Place::Memory};
            } catch (const std::exception &error) {
                return SignInBox::TokenSaveResult {QString::fromUtf8(error.what()), false};
            }
        });

    SignInBox *box = m_editor->signInBox();
    // The tokens are written to m_store: by workers this window waits for.
    box->setTokenWorkers(m_tokenWork);
    // Whether the shown account is signed in, read where the saves run.
    box->setStateReader([tokens](const QString &account) {
        using State = SignInBox::SignInState;
        try {
            bool keyringSilent = false;
            if (tokens->load(account, &keyringSilent))
                return State::SignedIn;
            return keyringSilent ? State::KeyringSilent : State::NotSignedIn;
        } catch (const std::exception &) {
            return State::Unknown;
        }
    });
    // Signing out counts as successful only when nothing can be loaded afterwards and the keyring
    // answered.
    box->setSignOut([tokens](const QString &account) {
        try {
            tokens->remove(account);
            bool keyringSilent = false;
            return !tokens->load(account, &keyringSilent) && !keyringSilent;
        } catch (const std::exception &) {
            return false;
        }
    });
    // Showing another account forgets any pending name.
    connect(box, &SignInBox::accountShown, this, [pending] {
        QMutexLocker locked(&pending->lock);
        pending->storedUnder.clear();
        pending->wanted.clear();
    });
    // A fresh sign-in is stored under the name typed so far, which is then also the wanted name.
    connect(box, &SignInBox::signedIn, this, [pending](const QString &account) {
        QMutexLocker locked(&pending->lock);
        pending->storedUnder = account;
        pending->wanted = account;
    });
    // Editing the new account's name moves only the wanted name; the tokens are moved when the
    // check next asks for them.
    connect(m_editor, &AccountEditor::newNameEdited, this, [pending](const QString &name) {
        QMutexLocker locked(&pending->lock);
        pending->wanted = name;
    });
    // A deleted account takes its sign-in along (and a dropped new one the
    // sign-in still kept under the name it had before), and its watched
    // folders.
    connect(m_editor, &AccountEditor::accountRemoved, this,
            [this, tokens, pending](const QString &name) {
                try {
                    // Saving an empty list removes the account's watched folders.
                    polling::saveWatchedFolders(m_store.connection(), name, {});
                } catch (const store::StoreError &) {
                    // The rows stay, unused until an account of that name.
                }
                // The provisional name is also removed when the deleted account is the pending one
                // and its tokens are still stored under another name.
                QStringList names {name};
                {
                    QMutexLocker locked(&pending->lock);
                    if (pending->wanted == name && !pending->storedUnder.isEmpty()
                        && pending->storedUnder != name)
                        names << pending->storedUnder;
                    pending->storedUnder.clear();
                    pending->wanted.clear();
                }
                // Removals run on the token thread; waitForTokenWork lets a caller wait for them.
                m_tokenWork->start([tokens, names] {
                    for (const QString &account : names) {
                        try {
                            tokens->remove(account);
                        } catch (const std::exception &) {
                            // The data file refused: the row stays, unused.
                        }
                    }
                });
            });
}

void TConfigurador::waitForTokenWork()
{
    if (m_tokenWork)
        m_tokenWork->waitForDone();
}

} // namespace zumbex::ui
