/*
 * Edits the mail accounts held in an AccountModel, one row at a time, with m_row as the row shown
 * and -1 meaning none. Each field is bound to a column through m_editColumns or m_flagColumns and
 * writes the user's typing into the row at once; refresh() pulls the row back into every control,
 * and any dataChanged from the model runs it again. Choosing, adding and deleting an account first
 * go through settleUnsaved, which asks whether to verify and save, discard or keep editing.
 * writePending submits the row and the watched folders to the store. Store errors go out as
 * storeFailed and are not thrown further.
 */
#include "ui/config/accounteditor.h"

#include "core/accounts/accountcatalog.h"
#include "core/accounts/accountmodel.h"
#include "core/l10n/texts.h"
#include "core/store/schema.h"
#include "core/store/sqlite.h"
#include "ui/config/signinbox.h"
#include "ui/config/watchedfoldersbox.h"
#include "ui/config/yesnocheckbox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace zumbex::ui {

namespace {

// Kept as each password edit's baseSheet, so setMarked adds its marking on top and the edit keeps
// this masking character.
const QString kPasswordSheet = QStringLiteral("lineedit-password-character: 9679;");

// Returns the column's declared width in the CUENTAS table definition, or 0 when the table or the
// column is not found; bindEdit sets no length limit for 0.
int columnWidth(const QString &column)
{
    const store::TableDef *table = store::findTable(u"CUENTAS");
    const store::ColumnDef *def = table ? store::findColumn(*table, column) : nullptr;
    return def ? def->width : 0;
}

QLabel *fieldLabel(const char *name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// The edit is the context object of both connections, so they end when the edit is deleted.
QToolButton *showPasswordButton(const char *name, QLineEdit *edit, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(QStringLiteral("◉"));
    button->setToolTip(QStringLiteral("Password"));
    // Tab reaches it too: Space held down shows the password as a press does.
    button->setFocusPolicy(Qt::TabFocus);
    // Pressed shows the password; released, or dragged off the button, hides it.
    QObject::connect(button, &QToolButton::pressed, edit,
                     [edit]() { edit->setEchoMode(QLineEdit::Normal); });
    QObject::connect(button, &QToolButton::released, edit,
                     [edit]() { edit->setEchoMode(QLineEdit::Password); });
    return button;
}

// Whether a row of the model is called `name`.
bool nameInUse(const accounts::AccountModel &model, const QString &name)
{
    // Checks every row, stored or not. After a removal it tells whether another row still carries
    // the name, so accountRemoved is not sent for a name still in use.
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.value(row, u"DENOMINACION").toString() == name)
            return true;
    }
    return false;
}

// Red comes from the lowest byte, green from the next and blue from the third. For example 255
// (0x0000FF) gives rgb(255, 0, 0) and 0x00FF00 gives rgb(0, 255, 0).
QColor colourFromNumber(int number)
{
    return QColor(number & 0xff, (number >> 8) & 0xff, (number >> 16) & 0xff);
}

} // namespace

// Starts from the sheet kept in the widget's baseSheet property and adds a pink background when
// marked. Unmarking therefore restores the base alone. A widget without baseSheet starts from an
// empty sheet, so any sheet set on it directly is replaced.
void setMarked(QWidget *widget, bool marked)
{
    widget->setProperty("marked", marked);
    QString sheet = widget->property("baseSheet").toString();
    if (marked)
        sheet += QStringLiteral("background-color: rgb(255, 200, 200); color: black;");
    widget->setStyleSheet(sheet);
}

// Controls are built in browsing mode with no model, so refresh leaves the fields disabled until
// setModel gives a row. The two default prompts are held in members, and settleUnsaved and
// deleteAccount call them only when set.
AccountEditor::AccountEditor(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Panel2"));
    buildLayout();
    setBrowsing();
    refresh();

    // Each of the three buttons stands for one UnsavedChoice. Escape presses the stay button, and
    // any result that is neither save nor discard counts as Stay.
    m_askUnsaved = [this](QWidget *owner, const QString &account) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("ZUMBEX"),
                        l10n::message(u"UnsavedQuestion", m_language).arg(account),
                        QMessageBox::NoButton, owner);
        QPushButton *save
            = box.addButton(l10n::message(u"VerifyAndSave", m_language), QMessageBox::AcceptRole);
        QPushButton *discard = box.addButton(l10n::message(u"DiscardChanges", m_language),
                                             QMessageBox::DestructiveRole);
        QPushButton *stay
            = box.addButton(l10n::message(u"KeepEditing", m_language), QMessageBox::RejectRole);
        box.setDefaultButton(save);
        box.setEscapeButton(stay);
        box.exec();
        if (box.clickedButton() == save)
            return UnsavedChoice::VerifyAndSave;
        return box.clickedButton() == discard ? UnsavedChoice::Discard : UnsavedChoice::Stay;
    };
    // No is the default button, so pressing Enter alone does not delete the account.
    m_askDelete = [this](QWidget *owner, const QString &account) {
        return QMessageBox::question(
                   owner, QStringLiteral("ZUMBEX"),
                   l10n::message(u"DeleteAccountQuestion", m_language).arg(account),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    };
}

// The prompts read m_language when they run, so a language set later still applies to them.
void AccountEditor::setLanguage(int idioma)
{
    m_language = idioma;
    m_newName->setPlaceholderText(l10n::message(u"AccountNamePlaceholder", idioma));
    m_folders->setLanguage(idioma);
}

QString AccountEditor::currentName() const
{
    if (!m_model || m_row < 0)
        return {};
    return m_model->value(m_row, u"DENOMINACION").toString();
}

// Changes held by the model for the row and changed ticks in the folders box both count. With no
// row shown this is false, so settleUnsaved runs its continuation at once.
bool AccountEditor::hasUnsavedChanges() const
{
    return m_model && m_row >= 0 && m_row < m_model->rowCount()
        && (m_model->hasChanges(m_row) || m_folders->changed());
}

void AccountEditor::setAccessTokenSource(auth::AccessTokenSource source)
{
    m_folders->setAccessTokenSource(std::move(source));
}

// Folder choices are saved under the account's name only for a row being browsed, not while a new
// account is being added.
void AccountEditor::storeWatchedFolders()
{
    if (m_model && m_row >= 0 && m_row < m_model->rowCount() && !m_adding)
        m_folders->save(m_model->connection(), currentName());
}

// The folders box is shown only for an IMAP account being browsed. Otherwise it is emptied and
// m_foldersRow is reset, so the next showing loads it again. If loading from the store throws, the
// box is left empty and the error goes out as storeFailed.
void AccountEditor::refreshFolders(bool imap)
{
    const bool haveRow = m_model && m_row >= 0 && m_row < m_model->rowCount() && !m_adding;
    m_folders->setVisible(haveRow && imap);
    if (!haveRow || !imap) {
        m_folders->clear();
        m_foldersRow = -1;
        return;
    }
    if (m_foldersRow == m_row && m_folders->changed())
        return; // the user's ticks stay while the row is shown
    m_foldersRow = m_row;
    try {
        m_folders->showAccount(m_model->connection(), currentName());
    } catch (const store::StoreError &error) {
        m_folders->clear();
        emit storeFailed(error.message());
    }
}

// With nothing unsaved, runs `then` at once and returns true. Stay returns false and does nothing.
// VerifyAndSave hands `then` to m_verify, if set, to run once verification allows, and returns
// false because nothing has happened yet. Discard reverts the row, runs `then` and returns true.
// With no prompt set, unsaved changes count as Stay.
bool AccountEditor::settleUnsaved(const std::function<void()> &then)
{
    if (!hasUnsavedChanges()) {
        then();
        return true;
    }
    switch (m_askUnsaved ? m_askUnsaved(window(), currentName()) : UnsavedChoice::Stay) {
    case UnsavedChoice::Stay:
        return false;
    case UnsavedChoice::VerifyAndSave:
        if (m_verify)
            m_verify(then);
        return false;
    case UnsavedChoice::Discard:
        break;
    }
    // Read before revertRow. For a row never stored, the code below treats the row as gone after
    // the revert: it reports the name removed and clamps m_row.
    const bool wasNew = !m_model->isStored(m_row);
    const QString name = currentName();
    m_model->revertRow(m_row);
    if (wasNew) {
        if (!name.isEmpty() && !nameInUse(*m_model, name))
            emit accountRemoved(name);
        // With four rows and the new row 3 removed, rowCount becomes 3 and m_row becomes 2. With
        // no rows left, m_row becomes -1.
        m_row = std::min(m_row, m_model->rowCount() - 1);
        setBrowsing();
    }
    refresh();
    then();
    return true;
}

// The edit is a child of the editor whatever layout later holds it; bindEdit is what ties it to
// its column.
QLineEdit *AccountEditor::makeEdit(const char *name, const QString &column, bool integer)
{
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(name));
    bindEdit(edit, column, integer);
    return edit;
}

// The baseSheet set here is what setMarked starts from.
QHBoxLayout *AccountEditor::makePasswordRow(const char *editName, const QString &column,
                                            const char *buttonName, QWidget *parent)
{
    auto *password = makeEdit(editName, column);
    password->setEchoMode(QLineEdit::Password);
    password->setProperty("baseSheet", kPasswordSheet);
    password->setStyleSheet(kPasswordSheet);
    auto *row = new QHBoxLayout;
    row->addWidget(password);
    row->addWidget(showPasswordButton(buttonName, password, parent));
    return row;
}

// Each box writes the flag text it emits straight into its column of the current row. refresh sets
// the box back from the same column through m_flagColumns.
YesNoCheckBox *AccountEditor::makeFlag(const char *name, const QString &text, const QString &column)
{
    auto *box = new YesNoCheckBox(text, this);
    box->setObjectName(QLatin1String(name));
    m_flagColumns.insert(box, column);
    connect(box, &YesNoCheckBox::flagEdited, this, [this, column](const QString &flag) {
        if (m_model && m_row >= 0)
            m_model->setValue(m_row, column, flag);
    });
    return box;
}

// Registers the edit so refresh fills it, and writes each keystroke into the row. Integer fields
// take at most nine digits, so 999999999 is the largest value and it stays below the int limit of
// 2147483647; the value is stored as a number. Text fields are capped at the column's width. An
// emptied field stores a null value, not an empty string or zero.
void AccountEditor::bindEdit(QLineEdit *edit, const QString &column, bool integer)
{
    m_editColumns.insert(edit, column);
    if (integer) {
        // Whole numbers only; empty stays allowed (the check reports it).
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{0,9}")), edit));
        edit->setMaxLength(9);
    } else if (const int width = columnWidth(column); width > 0) {
        edit->setMaxLength(width);
    }
    // textEdited fires only for the user's typing, not for setText, so refresh filling the field
    // writes nothing back.
    connect(edit, &QLineEdit::textEdited, this, [this, column, integer](const QString &text) {
        if (!m_model || m_row < 0)
            return;
        if (text.isEmpty())
            m_model->setValue(m_row, column, QVariant());
        else if (integer)
            m_model->setValue(m_row, column, text.toLongLong());
        else
            m_model->setValue(m_row, column, text);
    });
}

void AccountEditor::buildLayout()
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);

    // Left column: choosing, adding and checking accounts.
    auto *left = new QFrame(this);
    left->setFrameShape(QFrame::StyledPanel);
    left->setFixedWidth(272);
    // Narrow side padding keeps the captions whole under every visual style.
    left->setStyleSheet(QStringLiteral("QPushButton { padding-left: 2px; padding-right: 2px; }"));
    auto *leftBox = new QVBoxLayout(left);
    leftBox->setSpacing(5);
    auto *head = fieldLabel("Label2", QStringLiteral("CUENTAS DE CORREO"), left);
    QFont headFont = head->font();
    headFont.setBold(true);
    headFont.setPointSizeF(headFont.pointSizeF() * 1.15);
    head->setFont(headFont);
    leftBox->addWidget(head);

    // The selector and the name edit take the same place; setBrowsing shows the selector, and
    // beginAdding shows the name edit.
    m_selector = new QComboBox(left);
    m_selector->setObjectName(QStringLiteral("DBLookupComboBox1"));
    m_newName = new QLineEdit(left);
    m_newName->setObjectName(QStringLiteral("DBEdit11"));
    m_newName->setMaxLength(columnWidth(QStringLiteral("DENOMINACION")));
    m_newName->setPlaceholderText(l10n::message(u"AccountNamePlaceholder", 0));
    // Registered so refresh fills it from the row's name, but not bound through bindEdit: its own
    // handler below upper-cases the text first.
    m_editColumns.insert(m_newName, QStringLiteral("DENOMINACION"));
    connect(m_newName, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Every typed letter becomes a capital.
        const QString upper = text.toUpper();
        if (upper != text) {
            // setText moves the cursor to the end, so the position is put back to let typing in
            // the middle of the name continue in place.
            const int cursor = m_newName->cursorPosition();
            m_newName->setText(upper);
            m_newName->setCursorPosition(cursor);
        }
        if (m_model && m_row >= 0)
            m_model->setValue(m_row, QStringLiteral("DENOMINACION"), upper);
        emit newNameEdited(upper);
    });
    // activated fires only on the user's choice, not when refresh calls setCurrentIndex, so
    // showing a row does not re-enter selectAccount.
    connect(m_selector, &QComboBox::activated, this, &AccountEditor::selectAccount);
    leftBox->addWidget(m_selector);
    leftBox->addWidget(m_newName);

    auto *addRemove = new QHBoxLayout;
    m_insert = new QPushButton(QStringLiteral("Insertar Cuenta"), left);
    m_insert->setObjectName(QStringLiteral("SpeedButton1"));
    m_delete = new QPushButton(QStringLiteral("Borrar Cuenta"), left);
    m_delete->setObjectName(QStringLiteral("SpeedButton2"));
    connect(m_insert, &QPushButton::clicked, this, &AccountEditor::addAccount);
    connect(m_delete, &QPushButton::clicked, this, &AccountEditor::deleteAccount);
    addRemove->addWidget(m_insert);
    addRemove->addWidget(m_delete);
    leftBox->addLayout(addRemove);

    auto *presets = new QFrame(left);
    presets->setObjectName(QStringLiteral("Panel5"));
    presets->setFrameShape(QFrame::StyledPanel);
    auto *presetGrid = new QGridLayout(presets);
    presetGrid->setContentsMargins(6, 4, 6, 6);
    presetGrid->addWidget(fieldLabel("Label23", QStringLiteral("Preajustes"), presets), 0, 0, 1, 2);
    const auto &presetTable = accounts::serverPresets();
    // Presets are laid two per grid row under the caption, so indexes 0 and 1 go in row 1 and 2
    // and 3 in row 2. Each button carries its index into applyPreset.
    for (int i = 0; i < int(presetTable.size()); ++i) {
        auto *button = new QPushButton(QLatin1String(presetTable[i].caption), presets);
        button->setObjectName(QLatin1String(presetTable[i].button));
        connect(button, &QPushButton::clicked, this, [this, i]() { applyPreset(i); });
        presetGrid->addWidget(button, 1 + i / 2, i % 2);
    }
    leftBox->addWidget(presets);
    leftBox->addStretch(1);

    auto *check = new QPushButton(QStringLiteral("Verificar y Validar Cuenta"), left);
    // refresh finds this button by the object name uentas to enable it only while a row is shown.
    check->setObjectName(QStringLiteral("uentas"));
    check->setMinimumHeight(44);
    QFont checkFont = check->font();
    checkFont.setBold(true);
    check->setFont(checkFont);
    leftBox->addWidget(check);
    outer->addWidget(left);

    // The fields of the account.
    m_fields = new QWidget(this);
    auto *fieldsBox = new QHBoxLayout(m_fields);
    fieldsBox->setContentsMargins(0, 0, 0, 0);
    fieldsBox->setSpacing(10);

    // Incoming server: one row each, the port beside its two switches.
    auto *incoming = new QFrame(m_fields);
    incoming->setFrameShape(QFrame::StyledPanel);
    auto *in = new QGridLayout(incoming);
    in->setColumnStretch(1, 1);
    in->addWidget(fieldLabel("Label24", QStringLiteral("Nombre para Email"), incoming), 0, 0);
    in->addWidget(makeEdit("DBEdit9", QStringLiteral("NOMBRE_EMAIL")), 0, 1);
    in->addWidget(fieldLabel("Label25", QStringLiteral("Email"), incoming), 1, 0);
    in->addWidget(makeEdit("DBEdit10", QStringLiteral("EMAIL")), 1, 1);
    in->addWidget(fieldLabel("Label9", QStringLiteral("Servidor POP/IMAP"), incoming), 2, 0);
    in->addWidget(makeEdit("DBEdit1", QStringLiteral("POP")), 2, 1);
    in->addWidget(fieldLabel("Label17", QStringLiteral("Puerto"), incoming), 3, 0);
    auto *portRow = new QHBoxLayout;
    auto *port = makeEdit("DBEdit2", QStringLiteral("PUERTO"), true);
    port->setFixedWidth(70);
    portRow->addWidget(port);
    portRow->addSpacing(12);
    portRow->addWidget(makeFlag("DBCheckBox2", QStringLiteral("TLS"), QStringLiteral("SEG")));
    portRow->addWidget(makeFlag("DBCheckBox1", QStringLiteral("IMAP"), QStringLiteral("IMAP")));
    portRow->addStretch(1);
    in->addLayout(portRow, 3, 1);
    in->addWidget(fieldLabel("Label14", QStringLiteral("Usuario"), incoming), 4, 0);
    in->addWidget(makeEdit("DBEdit3", QStringLiteral("USUARIO")), 4, 1);
    in->addWidget(fieldLabel("Label12", QStringLiteral("Password"), incoming), 5, 0);
    in->addLayout(
        makePasswordRow("DBAdvMaskEdit1", QStringLiteral("CLAVE"), "SpeedButton12", incoming), 5,
        1);
    addSignInBox(in, 6, incoming);
    // Off unless ticked: "seen" stays local to this program by default.
    m_actOnServer = new QCheckBox(QStringLiteral("Actuar en el servidor"), incoming);
    m_actOnServer->setObjectName(QStringLiteral("actOnServer"));
    // clicked fires only for the user's toggles, so refresh's setChecked writes nothing back. The
    // column gets 1 or 0, and refresh shows it checked only for 1.
    connect(m_actOnServer, &QCheckBox::clicked, this, [this](bool on) {
        if (m_model && m_row >= 0)
            m_model->setValue(m_row, u"ACCIONES_SERVIDOR", on ? 1 : 0);
    });
    in->addWidget(m_actOnServer, 7, 1);
    m_folders = new WatchedFoldersBox(incoming);
    // The folders box gets its connection plan from the current row through this function. It gets
    // none unless the row's first server is IMAP and has a host filled in.
    m_folders->setPlanFunction([this]() -> std::optional<accounts::CheckPlan> {
        if (!m_model || m_row < 0 || m_row >= m_model->rowCount())
            return std::nullopt;
        accounts::CheckPlan plan = accounts::connectionPlan(*m_model, m_row);
        if (plan.servers.empty() || plan.servers.front().protocol != mail::Protocol::Imap
            || plan.servers.front().host.isEmpty())
            return std::nullopt;
        return plan;
    });
    connect(m_folders, &WatchedFoldersBox::listingFailed, this, &AccountEditor::storeFailed);
    in->addWidget(m_folders, 8, 1);
    in->setRowStretch(9, 1);
    fieldsBox->addWidget(incoming, 1);

    // Outgoing server, the credentials copy and the alert style.
    auto *outgoing = new QFrame(m_fields);
    outgoing->setFrameShape(QFrame::StyledPanel);
    auto *out = new QGridLayout(outgoing);
    out->setColumnStretch(1, 1);
    out->addWidget(fieldLabel("Label20", QStringLiteral("Servidor SMTP"), outgoing), 0, 0);
    out->addWidget(makeEdit("DBEdit5", QStringLiteral("SMTP")), 0, 1);
    out->addWidget(fieldLabel("Label21", QStringLiteral("Puerto"), outgoing), 1, 0);
    auto *smtpPortRow = new QHBoxLayout;
    auto *smtpPort = makeEdit("DBEdit6", QStringLiteral("PUERTO_SMTP"), true);
    smtpPort->setFixedWidth(70);
    smtpPortRow->addWidget(smtpPort);
    smtpPortRow->addSpacing(12);
    smtpPortRow->addWidget(
        makeFlag("DBCheckBox3", QStringLiteral("TLS/SSL"), QStringLiteral("SEG3")));
    smtpPortRow->addStretch(1);
    out->addLayout(smtpPortRow, 1, 1);
    out->addWidget(fieldLabel("Label19", QStringLiteral("Usuario"), outgoing), 2, 0);
    out->addWidget(makeEdit("DBEdit7", QStringLiteral("USUARIO_SMTP")), 2, 1);
    out->addWidget(fieldLabel("Label18", QStringLiteral("Password"), outgoing), 3, 0);
    out->addLayout(
        makePasswordRow("DBAdvMaskEdit2", QStringLiteral("CLAVE_SMTP"), "SpeedButton13", outgoing),
        3, 1);
    auto *copy = new QPushButton(QStringLiteral("Usuario y Password POP/IMAP"), outgoing);
    copy->setObjectName(QStringLiteral("AdvGlassButton1"));
    connect(copy, &QPushButton::clicked, this, &AccountEditor::copyCredentialsToSmtp);
    out->addWidget(copy, 4, 1);
    out->addWidget(fieldLabel("Label5", QStringLiteral("Aspecto Mensajes de la Cuenta "), outgoing),
                   5, 0, 1, 2);
    m_style = new QComboBox(outgoing);
    m_style->setObjectName(QStringLiteral("DBComboBox1"));
    // Entries follow alertStyles in order, so the combo index is the index alertStyleChosen passes
    // to applyStyle and the one refresh gets from alertStyleIndex.
    for (const accounts::AlertStyle &style : accounts::alertStyles())
        m_style->addItem(QLatin1String(style.name));
    connect(m_style, &QComboBox::activated, this, &AccountEditor::alertStyleChosen);
    m_stylePreview = new QLabel(outgoing);
    m_stylePreview->setObjectName(QStringLiteral("stylePreview"));
    m_stylePreview->setFixedSize(60, 24);
    m_stylePreview->setAlignment(Qt::AlignCenter);
    m_stylePreview->setText(QStringLiteral("Aa"));
    auto *styleRow = new QHBoxLayout;
    styleRow->addWidget(m_style, 1);
    styleRow->addWidget(m_stylePreview);
    out->addLayout(styleRow, 6, 0, 1, 2);
    out->setRowStretch(7, 1);
    fieldsBox->addWidget(outgoing, 1);

    outer->addWidget(m_fields, 1);

    // Connected to textChanged, not textEdited, so refresh filling the field also runs
    // displayNameEdited. That is how a stored account gets its default style filled in when it is
    // shown.
    connect(findChild<QLineEdit *>(QStringLiteral("DBEdit9")), &QLineEdit::textChanged, this,
            &AccountEditor::displayNameEdited);
}

// Breaks the previous model's connections to this editor before switching. Without a model, the
// selector gets an empty list model that it owns. Every dataChanged from the new model redraws the
// whole editor. The first row is shown when there is one, otherwise none, and nothing of the
// previous row is written here.
void AccountEditor::setModel(accounts::AccountModel *model)
{
    if (m_model)
        m_model->disconnect(this);
    m_model = model;
    if (model)
        m_selector->setModel(model);
    else
        m_selector->setModel(new QStringListModel(m_selector));
    if (model) {
        m_selector->setModelColumn(model->columnIndex(u"DENOMINACION"));
        connect(model, &QAbstractItemModel::dataChanged, this, [this]() { refresh(); });
    }
    m_row = (model && model->rowCount() > 0) ? 0 : -1;
    setBrowsing();
    refresh();
}

QString AccountEditor::styleText() const
{
    return m_style->currentText();
}

// Marks the listed controls and unmarks every other control of these eleven, so each call replaces
// the previous marking. Names outside the list are ignored.
void AccountEditor::markControls(const QStringList &names)
{
    const QStringList all = {QStringLiteral("DBEdit1"),    QStringLiteral("DBEdit2"),
                             QStringLiteral("DBEdit3"),    QStringLiteral("DBAdvMaskEdit1"),
                             QStringLiteral("DBEdit5"),    QStringLiteral("DBEdit6"),
                             QStringLiteral("DBEdit7"),    QStringLiteral("DBAdvMaskEdit2"),
                             QStringLiteral("DBEdit9"),    QStringLiteral("DBEdit10"),
                             QStringLiteral("DBComboBox1")};
    for (const QString &name : all) {
        if (auto *widget = findChild<QWidget *>(name))
            setMarked(widget, names.contains(name));
    }
}

// Leaves add mode without touching the model: the selector comes back and Insert is offered again.
void AccountEditor::setBrowsing()
{
    m_adding = false;
    m_selector->setVisible(true);
    m_newName->setVisible(false);
    m_insert->setEnabled(true);
}

// After a completed check, the added row is browsed like any other and the selector shows it by
// name.
void AccountEditor::finishChecked()
{
    setBrowsing();
    refresh();
}

// Disabling the whole editor blocks every field, button and the selector while a check runs.
void AccountEditor::setChecking(bool checking)
{
    setEnabled(!checking);
}

// Having nothing to write counts as success: no row, nothing pending, or a row still being added.
// Otherwise the row is submitted, then the folder ticks are saved; a store error goes out as
// storeFailed and the result is false.
bool AccountEditor::writePending()
{
    if (!m_model || m_row < 0 || !m_model->isPending(m_row) || m_adding)
        return true;
    try {
        m_model->submitRow(m_row);
        storeWatchedFolders();
        return true;
    } catch (const store::StoreError &error) {
        emit storeFailed(error.message());
        return false;
    }
}

// Choosing the row already shown does nothing. When the user stays, or the switch waits on
// verification, the combo has already moved, so it is set back to the row still shown.
void AccountEditor::selectAccount(int row)
{
    if (!m_model || row < 0 || row >= m_model->rowCount() || row == m_row)
        return;
    const bool switched = settleUnsaved([this, row]() {
        // Changes that were not the user's (a default style filled in) are
        // written on leaving, as before.
        writePending();
        // Checked again because `then` may run later, after verification, when the model may hold
        // fewer rows.
        if (m_model && row < m_model->rowCount()) {
            m_row = row;
            refresh();
        }
    });
    if (!switched)
        m_selector->setCurrentIndex(m_row);
}

void AccountEditor::addAccount()
{
    if (!m_model || m_adding)
        return;
    settleUnsaved([this]() {
        writePending();
        beginAdding();
    });
}

// The model adds a row and returns its index. That row is then edited in place: its name is typed
// in the name edit, and Insert stays disabled until browsing resumes.
void AccountEditor::beginAdding()
{
    if (!m_model || m_adding)
        return;
    m_row = m_model->addAccount();
    m_adding = true;
    m_selector->setVisible(false);
    m_newName->clear();
    m_newName->setVisible(true);
    m_newName->setFocus();
    m_insert->setEnabled(false);
    refresh();
}

void AccountEditor::deleteAccount()
{
    // A stored account, or a new one with something typed in, goes only
    // when the user says so.
    const bool ask = m_model && m_row >= 0 && m_row < m_model->rowCount()
        && (m_model->isStored(m_row) || m_model->hasChanges(m_row));
    if (ask && m_askDelete && !m_askDelete(window(), currentName()))
        return;
    // A new row with nothing typed is removed without asking.
    if (m_model && m_row >= 0 && m_model->rowCount() > 0)
        removeCurrentRow();
    setBrowsing();
    refresh();
}

// The name is read before the removal. accountRemoved goes out only when no remaining row has the
// same name. m_row is clamped whether or not the store failed: removing row 2 of three leaves
// m_row at 1, and removing the only row leaves -1.
void AccountEditor::removeCurrentRow()
{
    const QString name = currentName();
    try {
        m_model->removeRowAt(m_row);
        if (!name.isEmpty() && !nameInUse(*m_model, name))
            emit accountRemoved(name);
    } catch (const store::StoreError &error) {
        emit storeFailed(error.message());
    }
    m_row = std::min(m_row, m_model->rowCount() - 1);
}

// Out-of-range indexes and a missing row are ignored. The sign-in box is told after the preset is
// written into the row.
void AccountEditor::applyPreset(int index)
{
    if (!m_model || m_row < 0 || index < 0 || index >= int(accounts::serverPresets().size()))
        return;
    m_model->applyPreset(m_row, accounts::serverPresets()[index]);
    m_signInBox->presetApplied();
}

// The authentication choice under the incoming password; while the account
// signs in with its provider, the password fields are off.
void AccountEditor::addSignInBox(QGridLayout *grid, int row, QWidget *parent)
{
    m_signInBox = new SignInBox(parent);
    grid->addWidget(m_signInBox, row, 0, 1, 2);
    // The two password edits and their show buttons follow the sign-in box's choice together. They
    // are found by object name, so renaming them breaks this link.
    connect(m_signInBox, &SignInBox::passwordsApply, this, [this](bool apply) {
        for (const char *name :
             {"DBAdvMaskEdit1", "DBAdvMaskEdit2", "SpeedButton12", "SpeedButton13"}) {
            if (auto *widget = findChild<QWidget *>(QLatin1String(name)))
                widget->setEnabled(apply);
        }
    });
}

void AccountEditor::copyCredentialsToSmtp()
{
    if (m_model && m_row >= 0)
        m_model->copyCredentials(m_row);
}

// Skipped while refresh fills the other fields, but refresh fills the display name after clearing
// m_refreshing, so this does run for it. When applyDefaultStyle changed something only because a
// stored row was being shown, the three style columns are accepted as original. hasUnsavedChanges
// then stays false, so the user is not asked about a change they did not make.
void AccountEditor::displayNameEdited()
{
    if (!m_model || m_row < 0 || m_refreshing)
        return;
    // A style filled in because a stored account is shown is no change of
    // the user's: it is written with the row's next write, without asking.
    if (m_model->applyDefaultStyle(m_row) && m_showingRow && m_model->isStored(m_row))
        m_model->acceptAsOriginal(
            m_row,
            {QStringLiteral("NOMBRE_AVISO"), QStringLiteral("FONDO"), QStringLiteral("TINTA")});
}

void AccountEditor::alertStyleChosen(int index)
{
    if (m_model && m_row >= 0 && index >= 0)
        m_model->applyStyle(m_row, index);
}

// With no row shown, every field shows empty, and the fields, delete, check and preset buttons are
// disabled.
void AccountEditor::refresh()
{
    const bool haveRow = m_model && m_row >= 0 && m_row < m_model->rowCount();
    m_fields->setEnabled(haveRow);
    m_delete->setEnabled(haveRow);
    if (auto *check = findChild<QPushButton *>(QStringLiteral("uentas")))
        check->setEnabled(haveRow);
    for (QPushButton *button :
         findChild<QWidget *>(QStringLiteral("Panel5"))->findChildren<QPushButton *>())
        button->setEnabled(haveRow);

    // Null and any other value RowTableModel counts as empty show as an empty string, matching
    // what bindEdit writes for an emptied field.
    auto shown = [&](const QString &column) {
        if (!haveRow)
            return QString();
        const QVariant value = m_model->value(m_row, column);
        return accounts::RowTableModel::isEmptyValue(value) ? QString() : value.toString();
    };

    QLineEdit *displayName = nullptr;
    {
        // m_refreshing tells displayNameEdited that this filling is not the user's edit.
        m_refreshing = true;
        for (auto it = m_editColumns.cbegin(); it != m_editColumns.cend(); ++it) {
            if (it.key()->objectName() == QLatin1String("DBEdit9")) {
                displayName = it.key();
                continue;
            }
            const QString text = shown(it.value());
            // Text is set only when it differs. Each keystroke causes a dataChanged and so a
            // refresh, and rewriting the field being typed in would move its cursor.
            if (it.key()->text() != text)
                it.key()->setText(text);
        }
        for (auto it = m_flagColumns.cbegin(); it != m_flagColumns.cend(); ++it)
            it.key()->setFlag(shown(it.value()));
        m_actOnServer->setChecked(shown(QStringLiteral("ACCIONES_SERVIDOR")) == u"1");
        // Only a stored value of SI counts as IMAP for the folders box.
        refreshFolders(shown(QStringLiteral("IMAP")) == u"SI");
        if (haveRow)
            m_selector->setCurrentIndex(m_row);
        else
            m_selector->setCurrentIndex(-1);
        m_refreshing = false;
    }
    // The display name last: a change of the shown name runs displayNameEdited,
    // which may fill in the style.
    if (displayName) {
        const QString text = shown(QStringLiteral("NOMBRE_EMAIL"));
        if (displayName->text() != text) {
            m_showingRow = true;
            displayName->setText(text);
            m_showingRow = false;
        }
    }

    // The sign-in box gets row -1 when no row is shown.
    m_signInBox->setAccount(m_model, haveRow ? m_row : -1);
    const auto styleIndex = accounts::alertStyleIndex(shown(QStringLiteral("NOMBRE_AVISO")));
    // A style name that is not in the list leaves the combo with no selection.
    m_style->setCurrentIndex(styleIndex.value_or(-1));
    refreshStylePreview();
}

void AccountEditor::refreshStylePreview()
{
    const bool haveRow = m_model && m_row >= 0 && m_row < m_model->rowCount();
    // Both colours are needed: if either is empty, the preview is hidden and its sheet cleared.
    // Otherwise FONDO gives the background and TINTA the text and the border; for example, FONDO
    // 255 gives the background #ff0000.
    const QVariant fondo = haveRow ? m_model->value(m_row, u"FONDO") : QVariant();
    const QVariant tinta = haveRow ? m_model->value(m_row, u"TINTA") : QVariant();
    if (accounts::RowTableModel::isEmptyValue(fondo)
        || accounts::RowTableModel::isEmptyValue(tinta)) {
        m_stylePreview->setStyleSheet(QString());
        m_stylePreview->setVisible(false);
        return;
    }
    m_stylePreview->setVisible(true);
    m_stylePreview->setStyleSheet(
        QStringLiteral("background-color: %1; color: %2; border: 1px solid %2;")
            .arg(colourFromNumber(fondo.toInt()).name(), colourFromNumber(tinta.toInt()).name()));
}

} // namespace zumbex::ui
