#pragma once

#include "core/accounts/rowtablemodel.h"

namespace zumbex::accounts {

struct ServerPreset;

// The accounts of CUENTAS with the editing rules of the account editor. Every
// change stays pending in its row until that row is submitted; a model that
// is dropped without submitting leaves the table as it was.
class AccountModel : public RowTableModel
{
    Q_OBJECT

public:
    explicit AccountModel(store::Connection &connection, QObject *parent = nullptr);

    // A new row, not stored: SEG, IMAP and SEG3 "NO", ID_AVISO 0, the rest empty.
    int addAccount();
    // Fills POP, PUERTO, SEG, IMAP, SMTP, PUERTO_SMTP and SEG3 from the preset.
    void applyPreset(int row, const ServerPreset &preset);
    // USUARIO_SMTP := USUARIO, CLAVE_SMTP := CLAVE (empty gives empty).
    void copyCredentials(int row);
    // A row without a style gets the style at ID_AVISO with its colours.
    // Returns whether it changed anything.
    bool applyDefaultStyle(int row);
    // The style at `index` (0 to 6): its name and its two colours.
    void applyStyle(int row, int index);
};

} // namespace zumbex::accounts
