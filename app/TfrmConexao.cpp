/*
 * Builds the connection form in code, turns what was typed into a ConnectionSettings, and either
 * tries it or writes it to m_arquivo. "Testar" and OK both start from Configuracao, which raises
 * at the first bad field, so the same checks guard both. The test saves to a temporary file and
 * connects from that. OK passes through FormCloseQuery to gravar, which puts the password in the
 * system store before the file is written when the box is ticked. Test errors end in lResultado;
 * an error under OK leaves FormCloseQuery as an exception.
 */
#include "TfrmConexao.h"

#include "CredentialStore.h"
#include "DialogButtons.h"
#include "Exception.h"
#include "PedidoDeSenha.h"
#include "PlatformDefaults.h"
#include "TGlyphButton.h"
#include "TZConnection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// Gives the widget back with its own type, so creating it, naming it and assigning it to the
// member fit in one expression.
template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// What the operator should look at first; the server's own text follows.
QString falha(EDatabaseError::Kind kind)
{
    // Kinds without a sentence of their own, Conflict and Other among them, get the general one.
    switch (kind) {
    case EDatabaseError::Kind::AccessDenied:
        return QStringLiteral("Falha na conexão: o servidor recusou o usuário, a senha ou o acesso ao banco.");
    case EDatabaseError::Kind::Unreachable:
        return QStringLiteral("Falha na conexão: o servidor não respondeu (confira o servidor e a porta).");
    case EDatabaseError::Kind::Tls:
        return QStringLiteral("Falha na conexão segura (TLS).");
    case EDatabaseError::Kind::ClientLibrary:
        return QStringLiteral("Falha ao carregar a biblioteca cliente do banco de dados.");
    default:
        return QStringLiteral("Falha na conexão.");
    }
}

// Never returns, so the code after each check in Configuracao can rely on that check having
// passed. The focus moves before the throw, and stays on the field whoever catches the exception.
[[noreturn]] void faltando(QWidget* field, const QString& message)
{
    field->setFocus();
    throw Exception(message);
}

} // namespace

TfrmConexao::TfrmConexao(QWidget* owner, const QString& arquivo)
    : TForm(owner)
    , m_arquivo(arquivo.isEmpty() ? ConnectionSettings::DefaultFile() : arquivo)
{
    setObjectName(QStringLiteral("frmConexao"));
    setWindowTitle(QStringLiteral("Conexão com o banco de dados"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // The starting port, database and user come from a default-constructed ConnectionSettings, so
    // a changed default there shows up here by itself.
    const ConnectionSettings padrao;
    edtServidores = named(new QLineEdit(this), "edtServidores");
    edtServidores->setToolTip(QStringLiteral("Nome ou endereço do servidor MySQL/MariaDB; "
                                             "um caminho começando com / indica o socket local."));
    edtPorta = named(new QSpinBox(this), "edtPorta");
    // The range keeps out 0 and anything above 65535, which is why Configuracao takes the port
    // without a check.
    edtPorta->setRange(1, 65535);
    edtPorta->setValue(padrao.port);
    edtBanco = named(new QLineEdit(padrao.database, this), "edtBanco");
    edtUsuario = named(new QLineEdit(padrao.user, this), "edtUsuario");
    edtSenha = named(new QLineEdit(this), "edtSenha");
    edtSenha->setEchoMode(QLineEdit::Password);
    // On where a store answers: the password then never reaches the settings file.
    const bool cofre = CredentialStore::Available();
    chkCofre = named(new QCheckBox(QStringLiteral("Guardar a senha no cofre do sistema"), this), "chkCofre");
    // With no store answering, the box is cleared as well as disabled, so gravar takes the branch
    // that leaves the password in the file.
    chkCofre->setChecked(cofre);
    chkCofre->setEnabled(cofre);
    if (!cofre)
        chkCofre->setToolTip(QStringLiteral("Nenhum cofre do sistema respondeu: a senha vai para o arquivo de "
                                            "configuração, legível só pelo seu usuário."));
    cmbTls = named(new QComboBox(this), "cmbTls");
    // Each item carries its enum value as data, and Configuracao and cmbTlsChange read that, not
    // the index, so items can be reordered or reworded freely. The first one added becomes the
    // current one: the form starts with TLS off.
    cmbTls->addItem(QStringLiteral("Desligado"), int(ConnectionSettings::Tls::Off));
    cmbTls->addItem(QStringLiteral("Obrigatório (sem verificar o certificado)"),
                    int(ConnectionSettings::Tls::Required));
    cmbTls->addItem(QStringLiteral("Verificar o certificado"), int(ConnectionSettings::Tls::Verify));
    edtCa = named(new QLineEdit(this), "edtCa");
    btnCa = named(new TGlyphButton(this), "btnCa");
    btnCa->setText(QStringLiteral(". . ."));
    btnCa->setToolTip(QStringLiteral("Escolher o arquivo do certificado"));
    btnCa->setFixedWidth(37);

    lResultado = named(new QLabel(this), "lResultado");
    lResultado->setWordWrap(true);
    lResultado->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for three lines is held even while the label is empty, so a result of that length does
    // not push the buttons down.
    lResultado->setMinimumHeight(3 * fontMetrics().height());
    lResultado->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    btnTestar = DialogButtons::Make(this, "btnTestar", QStringLiteral("Testar"));
    btnOk = DialogButtons::Ok(this);
    btnCancelar = DialogButtons::Cancel(this);

    auto* ca = new QHBoxLayout;
    ca->addWidget(edtCa);
    ca->addWidget(btnCa);
    auto* campos = new QFormLayout;
    campos->addRow(QStringLiteral("Servidor(es):"), edtServidores);
    campos->addRow(QStringLiteral("Porta:"), edtPorta);
    campos->addRow(QStringLiteral("Banco de dados:"), edtBanco);
    campos->addRow(QStringLiteral("Usuário:"), edtUsuario);
    campos->addRow(QStringLiteral("Senha:"), edtSenha);
    campos->addRow(QString(), chkCofre);
    campos->addRow(QStringLiteral("TLS:"), cmbTls);
    campos->addRow(QStringLiteral("Certificado (CA):"), ca);
    auto* botoes = new QHBoxLayout;
    botoes->addWidget(btnTestar);
    botoes->addStretch();
    botoes->addWidget(btnOk);
    botoes->addWidget(btnCancelar);
    auto* tudo = new QVBoxLayout(this);
    tudo->addLayout(campos);
    tudo->addWidget(lResultado);
    tudo->addLayout(botoes);
    setMinimumWidth(460);

    btnTestar->OnClick = [this](QObject*) { btnTestarClick(); };
    btnCa->OnClick = [this](QObject*) { btnCaClick(); };
    // Connected after the items are in, so filling the list does not call the handler. The
    // explicit call that follows sets the initial state: with Off selected, the CA field and its
    // button start disabled.
    connect(cmbTls, &QComboBox::currentIndexChanged, this, [this] { cmbTlsChange(); });
    cmbTlsChange();

    // Each call puts its second widget after its first, so the pairs form one chain and their
    // order matters. A new field has to be linked to both of its neighbours.
    setTabOrder(edtServidores, edtPorta);
    setTabOrder(edtPorta, edtBanco);
    setTabOrder(edtBanco, edtUsuario);
    setTabOrder(edtUsuario, edtSenha);
    setTabOrder(edtSenha, chkCofre);
    setTabOrder(chkCofre, cmbTls);
    setTabOrder(cmbTls, edtCa);
    setTabOrder(edtCa, btnCa);
    setTabOrder(btnCa, btnTestar);
    setTabOrder(btnTestar, btnOk);
    setTabOrder(btnOk, btnCancelar);
    edtServidores->setFocus();
}

// Reads the fields in form order and stops at the first that fails, so the operator gets one
// message at a time. An empty password is accepted; empty servers, database or user are not.
ConnectionSettings TfrmConexao::Configuracao()
{
    ConnectionSettings s;
    const QString servidores = edtServidores->text().trimmed();
    if (servidores.isEmpty())
        faltando(edtServidores, QStringLiteral("Informe o servidor do banco de dados."));
    // As the MySQL clients take it on Unix: a path names the local server's socket.
    if (PlatformDefaults::unixSockets() && servidores.startsWith(QLatin1Char('/')))
        s.socket = servidores;
    else
        s.host = servidores;
    // Set before the server list is checked, because ParseServers is given this port.
    s.port = edtPorta->value();
    // Checked as the settings file will be read: a list that the next read refuses would leave a
    // file that stops every connect, and the dialog would not come back to mend it.
    QString erro;
    // A socket path is not a server list, so it skips the parser and erro stays empty. For a list
    // only the error text is used here; the parsed result is dropped, and s.host keeps the text as
    // typed.
    if (s.socket.isEmpty())
        ConnectionSettings::ParseServers(s.host, s.port, &erro);
    if (!erro.isEmpty())
        faltando(edtServidores, QStringLiteral("Servidor(es) inválido(s): %1.").arg(erro));
    s.database = edtBanco->text().trimmed();
    if (s.database.isEmpty())
        faltando(edtBanco, QStringLiteral("Informe o banco de dados."));
    s.user = edtUsuario->text().trimmed();
    if (s.user.isEmpty())
        faltando(edtUsuario, QStringLiteral("Informe o usuário."));
    // Taken untrimmed, unlike the other text fields, since spaces can be part of a password.
    s.password = edtSenha->text();
    // What was typed is the password, an empty one too: it goes to the file unless the store keeps it.
    s.passwordInFile = true;
    s.tls = ConnectionSettings::Tls(cmbTls->currentData().toInt());
    // The CA path is read only for Verify, so one left behind in the disabled field neither fails
    // the check nor reaches the settings. Under Verify an empty path is accepted, but one that was
    // typed must name an existing file; a folder is refused.
    if (s.tls == ConnectionSettings::Tls::Verify) {
        s.tlsCa = edtCa->text().trimmed();
        if (!s.tlsCa.isEmpty() && !QFileInfo(s.tlsCa).isFile())
            faltando(edtCa, QStringLiteral("O arquivo do certificado %1 não existe.").arg(s.tlsCa));
    }
    return s;
}

// Tries the typed connection and leaves m_arquivo alone. The first try block shows a form error
// just as Configuracao words it; the second puts a sentence from falha above the error's own text.
void TfrmConexao::btnTestarClick()
{
    mostrarResultado(QString(), true);
    ConnectionSettings digitada;
    try {
        digitada = Configuracao();
    } catch (const std::exception& e) {
        mostrarResultado(exceptionMessage(e), false);
        return;
    }
    try {
        // Through a file written and read back as OK would write it, so the test tries exactly
        // what the program will use. The folder is private and goes away at once.
        QTemporaryDir pasta;
        if (!pasta.isValid())
            throw Exception(QStringLiteral("Não foi possível criar uma pasta temporária: %1").arg(pasta.errorString()));
        const QString arquivo = pasta.filePath(QStringLiteral("tarvelo.ini"));
        // Configuracao leaves passwordInFile true even with chkCofre ticked, so the settings saved
        // here carry the typed password. Moving it to the store is left to gravar.
        digitada.Save(arquivo);
        // A password left out of the form is the system store's, or the operator's, as at start-up.
        PedidoDeSenha pedido;
        // Declared after pasta and pedido, so it is destroyed before them: the connection is given
        // a path inside the one and the address of the other.
        TZConnection conexao;
        conexao.SetSettingsFile(arquivo);
        conexao.SetPasswordPrompt(&pedido);
        conexao.Connect();
        conexao.Disconnect();
        mostrarResultado(
            QStringLiteral("Conexão bem-sucedida com o banco de dados \"%1\".").arg(digitada.database), true);
    } catch (const EDatabaseError& e) {
        // This handler comes before the general one because only EDatabaseError has a kind, which
        // chooses the first line shown.
        mostrarResultado(falha(e.kind()) + QLatin1Char('\n') + e.message(), false);
    } catch (const std::exception& e) {
        mostrarResultado(falha(EDatabaseError::Kind::Other) + QLatin1Char('\n') + exceptionMessage(e), false);
    }
}

void TfrmConexao::btnCaClick()
{
    // The chooser starts from the path already in the field. Cancelling it gives an empty string,
    // and the field then keeps its text.
    const QString arquivo = QFileDialog::getOpenFileName(
        this, QStringLiteral("Certificado da autoridade certificadora (CA)"), edtCa->text(),
        QStringLiteral("Certificados (*.pem *.crt *.cer);;Todos os arquivos (*)"));
    if (!arquivo.isEmpty())
        edtCa->setText(arquivo);
}

void TfrmConexao::cmbTlsChange()
{
    // Only a verified connection checks the certificate against a CA.
    const bool verifica = ConnectionSettings::Tls(cmbTls->currentData().toInt()) == ConnectionSettings::Tls::Verify;
    // Disabled but not cleared: a path typed earlier is there again when the operator goes back to
    // Verify.
    edtCa->setEnabled(verifica);
    btnCa->setEnabled(verifica);
}

void TfrmConexao::mostrarResultado(const QString& text, bool ok)
{
    // Starts from the label's current palette, so only the text colour changes: green for success,
    // dark red for failure.
    QPalette palette = lResultado->palette();
    palette.setColor(QPalette::WindowText, ok ? QColor(0, 0x80, 0) : QColor(0xC0, 0, 0));
    lResultado->setPalette(palette);
    lResultado->setText(text);
}

void TfrmConexao::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift)
{
    Q_UNUSED(Shift);
    DialogButtons::AnswerKeys(Key, btnOk, btnCancelar);
}

// Saving is part of closing: with mrOk, gravar must return before CanClose becomes true, and an
// exception skips that line. With another result nothing is written and the dialog closes.
void TfrmConexao::FormCloseQuery(bool& CanClose)
{
    // A failure here is shown in the error box and the dialog stays open with what was typed.
    if (ModalResult() == mrOk)
        gravar();
    CanClose = true;
}

void TfrmConexao::gravar()
{
    // The form is read again here, so a field edited after a successful test is checked once more
    // and its new value is the one saved.
    ConnectionSettings s = Configuracao();
    if (chkCofre->isChecked()) {
        // Stored first: a file without the password and a store without it would leave the next
        // connect asking for a password the operator believes kept.
        const CredentialStore::Answer guardada = CredentialStore::Write(CredentialStore::KeyFor(s), s.password);
        if (guardada.status != CredentialStore::Status::Ok)
            throw Exception(QStringLiteral("Não foi possível guardar a senha no cofre do sistema (%1). O arquivo de "
                                           "configuração não foi gravado. Tente de novo, ou desmarque \"Guardar a "
                                           "senha no cofre do sistema\" para gravá-la no arquivo de configuração.")
                                .arg(guardada.reason));
        // Only the local copy loses the password. edtSenha still holds it, so the operator can
        // press OK again if Save raises.
        s.password.clear();
        s.passwordInFile = false;
    }
    s.Save(m_arquivo);
}
