#pragma once

#include "Settings.h"
#include "TForm.h"

#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class TGlyphButton;

// The first-run dialog: where there is no settings file yet, the operator types the connection
// in, tries it with "Testar", and "OK" writes the file that every later connect reads. It only
// ever creates a file; an existing one is left as it is. With "Guardar a senha no cofre do sistema"
// ticked the password goes to the system's store and the file gets none.
class TfrmConexao : public TForm
{
    Q_OBJECT
public:
    // arquivo: the settings file to write (empty: the one the program reads).
    explicit TfrmConexao(QWidget* owner = nullptr, const QString& arquivo = QString());

    // The connection as typed; raises Exception (and focuses the field) when something is missing.
    ConnectionSettings Configuracao();
    QString Arquivo() const { return m_arquivo; }

    QLineEdit* edtServidores = nullptr;
    QSpinBox* edtPorta = nullptr;
    QLineEdit* edtBanco = nullptr;
    QLineEdit* edtUsuario = nullptr;
    QLineEdit* edtSenha = nullptr;
    QCheckBox* chkCofre = nullptr;
    QComboBox* cmbTls = nullptr;
    QLineEdit* edtCa = nullptr;
    TGlyphButton* btnCa = nullptr;
    QLabel* lResultado = nullptr;
    TGlyphButton* btnTestar = nullptr;
    TGlyphButton* btnOk = nullptr;
    TGlyphButton* btnCancelar = nullptr;

    void btnTestarClick();
    void btnCaClick();
    void cmbTlsChange();

protected:
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) override;
    void FormCloseQuery(bool& CanClose) override;

private:
    void mostrarResultado(const QString& text, bool ok);
    void gravar();

    QString m_arquivo;
};
