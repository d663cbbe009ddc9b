#pragma once

#include "SessionPassword.h"
#include "TForm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class TGlyphButton;

// Asks for the database password when the settings file has none and the system's store holds
// none that the server takes. The password is kept in the store when the box is ticked, and only
// in memory for this run otherwise.
class TfrmSenha : public TForm
{
    Q_OBJECT
public:
    TfrmSenha(QWidget* owner, const SessionPassword::Request& pedido);

    // Asks through this dialog, over the active window (what PedidoDeSenha gives each connection).
    static SessionPassword::Reply Pedir(const SessionPassword::Request& pedido);

    QLabel* lConta = nullptr;
    QLabel* lAviso = nullptr;
    QLineEdit* edtSenha = nullptr;
    QCheckBox* chkCofre = nullptr;
    TGlyphButton* btnOk = nullptr;
    TGlyphButton* btnCancelar = nullptr;

protected:
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) override;
};
