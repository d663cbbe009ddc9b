/*
 * Asks for a database password in a modal dialog and hands back the answer as a reply. Pedir()
 * builds the dialog from the request, runs it and reads the fields after it closes; the
 * constructor turns the request's flags into the warning text and the state of the check box.
 */
#include "TfrmSenha.h"

#include "DialogButtons.h"
#include "TGlyphButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

TfrmSenha::TfrmSenha(QWidget* owner, const SessionPassword::Request& pedido)
    : TForm(owner)
{
    setObjectName(QStringLiteral("frmSenha"));
    setWindowTitle(QStringLiteral("Senha do banco de dados"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    lConta = named(new QLabel(QStringLiteral("Senha de %1:").arg(pedido.account), this), "lConta");
    lConta->setWordWrap(true);
    lAviso = named(new QLabel(this), "lAviso");
    lAviso->setWordWrap(true);
    // After a refusal the warning tells a stored password from a typed one and adds the server's
    // own message on a new line.
    if (pedido.refused) {
        lAviso->setText(
            pedido.fromStore
                ? QStringLiteral("O servidor recusou a senha guardada no cofre do sistema. Digite a senha "
                                 "de novo.\n%1")
                      .arg(pedido.serverMessage)
                : QStringLiteral("O servidor recusou a senha. Digite-a de novo.\n%1").arg(pedido.serverMessage));
        QPalette palette = lAviso->palette();
        palette.setColor(QPalette::WindowText, QColor(0xC0, 0, 0));
        lAviso->setPalette(palette);
    }
    // While hidden, the label takes no room in the layout.
    lAviso->setVisible(pedido.refused);
    edtSenha = named(new QLineEdit(this), "edtSenha");
    edtSenha->setEchoMode(QLineEdit::Password);
    chkCofre = named(new QCheckBox(QStringLiteral("Guardar a senha no cofre do sistema"), this), "chkCofre");
    // With no store available the box is both cleared and disabled, so Pedir() then reports keep
    // as false.
    chkCofre->setChecked(pedido.storeAvailable);
    chkCofre->setEnabled(pedido.storeAvailable);
    if (!pedido.storeAvailable)
        chkCofre->setToolTip(QStringLiteral("Nenhum cofre do sistema respondeu: a senha fica só na memória, até o "
                                            "programa ser fechado."));

    btnOk = DialogButtons::Ok(this);
    btnCancelar = DialogButtons::Cancel(this);

    auto* botoes = new QHBoxLayout;
    botoes->addStretch();
    botoes->addWidget(btnOk);
    botoes->addWidget(btnCancelar);
    auto* tudo = new QVBoxLayout(this);
    tudo->addWidget(lConta);
    tudo->addWidget(lAviso);
    tudo->addWidget(edtSenha);
    tudo->addWidget(chkCofre);
    tudo->addLayout(botoes);
    setMinimumWidth(420);

    // Each call links one pair, so the chain must be built in this order: password, check box, OK,
    // Cancel.
    setTabOrder(edtSenha, chkCofre);
    setTabOrder(chkCofre, btnOk);
    setTabOrder(btnOk, btnCancelar);
    edtSenha->setFocus();
}

SessionPassword::Reply TfrmSenha::Pedir(const SessionPassword::Request& pedido)
{
    // With no active window the owner is null and the dialog stands alone.
    TfrmSenha dialogo(QApplication::activeWindow(), pedido);
    SessionPassword::Reply resposta;
    // Any result but mrOk, the close box's mrCancel included, returns the reply as constructed,
    // without the typed text.
    if (dialogo.ShowModal() != mrOk)
        return resposta;
    resposta.given = true;
    resposta.password = dialogo.edtSenha->text();
    resposta.keep = dialogo.chkCofre->isChecked();
    return resposta;
}

void TfrmSenha::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift)
{
    Q_UNUSED(Shift);
    // Key is passed on by reference: if it comes back as 0, TForm stops the key before the focused
    // control sees it. Plain Enter on a focused push button is handled earlier and does not arrive
    // here.
    DialogButtons::AnswerKeys(Key, btnOk, btnCancelar);
}
