/*
 * Asks the operator why a code is being released or blocked, and refuses to close on OK until the
 * answer is acceptable. Pedir runs the dialog and returns the text; FormCloseQuery checks it, and
 * avisar shows what is wrong. Both read the field through Motivo, so the text checked is the same
 * trimmed text the caller gets.
 */
#include "TfrmMotivo.h"

#include "DialogButtons.h"
#include "Liberacao.h"
#include "TGlyphButton.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TfrmMotivo::TfrmMotivo(QWidget* owner, bool liberar, const QString& codigo, const QStringList& recentes,
                       bool obrigatorio)
    : TForm(owner)
    , m_obrigatorio(obrigatorio)
{
    setObjectName(QStringLiteral("frmMotivo"));
    setWindowTitle(QStringLiteral("Motivo da alteração"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // The three texts go into a single arg call, which fills the places in one pass: a "%3" inside
    // the code would be shown as typed, not replaced.
    lPergunta = new QLabel(QStringLiteral("Por que %1 as atualizações do código %2?%3")
                               .arg(liberar ? QStringLiteral("liberar") : QStringLiteral("bloquear"), codigo,
                                    obrigatorio ? QString() : QStringLiteral(" (opcional)")),
                           this);
    lPergunta->setObjectName(QStringLiteral("lPergunta"));
    lPergunta->setWordWrap(true);

    // The operator's recent reasons to pick from, the newest first; the field itself starts empty,
    // so that a reason is given on purpose.
    cbMotivo = new QComboBox(this);
    cbMotivo->setObjectName(QStringLiteral("cbMotivo"));
    cbMotivo->setEditable(true);
    // Without this, pressing Enter would add the typed text to the list of recent reasons.
    cbMotivo->setInsertPolicy(QComboBox::NoInsert);
    cbMotivo->addItems(recentes);
    // Filling the list selects its first item, so the selection and the text are both cleared
    // afterwards.
    cbMotivo->setCurrentIndex(-1);
    cbMotivo->setEditText(QString());
    cbMotivo->lineEdit()->setPlaceholderText(
        recentes.isEmpty() ? QString() : QStringLiteral("Digite ou escolha um motivo recente"));

    lAviso = new QLabel(this);
    lAviso->setObjectName(QStringLiteral("lAviso"));
    lAviso->setWordWrap(true);
    QPalette palette = lAviso->palette();
    palette.setColor(QPalette::WindowText, QColor(0xC0, 0, 0));
    lAviso->setPalette(palette);
    lAviso->setVisible(false);

    btnOk = DialogButtons::Ok(this);
    btnCancelar = DialogButtons::Cancel(this);
    auto* botoes = new QHBoxLayout;
    botoes->addStretch();
    botoes->addWidget(btnOk);
    botoes->addWidget(btnCancelar);
    auto* tudo = new QVBoxLayout(this);
    tudo->addWidget(lPergunta);
    tudo->addWidget(cbMotivo);
    tudo->addWidget(lAviso);
    tudo->addLayout(botoes);
    setMinimumWidth(460);

    setTabOrder(cbMotivo, btnOk);
    setTabOrder(btnOk, btnCancelar);
}

// No value means the operator gave up. An empty string means OK without a reason, possible only
// when obrigatorio is false, so callers must tell the two apart.
std::optional<QString> TfrmMotivo::Pedir(QWidget* owner, bool liberar, const QString& codigo,
                                         const QStringList& recentes, bool obrigatorio)
{
    TfrmMotivo dialogo(owner, liberar, codigo, recentes, obrigatorio);
    if (dialogo.ShowModal() != mrOk)
        return std::nullopt;
    return dialogo.Motivo();
}

QString TfrmMotivo::Motivo() const
{
    return cbMotivo->currentText().trimmed();
}

void TfrmMotivo::FormShow()
{
    cbMotivo->setFocus();
}

void TfrmMotivo::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift)
{
    Q_UNUSED(Shift);
    DialogButtons::AnswerKeys(Key, btnOk, btnCancelar);
}

void TfrmMotivo::FormCloseQuery(bool& CanClose)
{
    // Cancelling skips the checks, so a missing or overlong reason never keeps the operator in the
    // dialog.
    if (ModalResult() != mrOk)
        return;
    const QString motivo = Motivo();
    // Counted in code points, not QChars: an emoji beyond the BMP takes two QChars but counts as
    // one character, in the limit and in the message.
    const int tamanho = int(motivo.toUcs4().size());
    // Motivo trims, so a reason made only of spaces counts as empty here.
    if (m_obrigatorio && motivo.isEmpty()) {
        avisar(QStringLiteral("Informe o motivo: a configuração exige um para liberar ou bloquear."));
        CanClose = false;
    } else if (tamanho > Liberacao::kMotivoMaximo) {
        avisar(QStringLiteral("O motivo tem %1 caracteres; o máximo é %2.").arg(tamanho).arg(Liberacao::kMotivoMaximo));
        CanClose = false;
    }
}

void TfrmMotivo::avisar(const QString& texto)
{
    // The notice stays visible until the dialog closes; a later refusal replaces its text.
    lAviso->setText(texto);
    lAviso->setVisible(true);
    cbMotivo->setFocus();
}
