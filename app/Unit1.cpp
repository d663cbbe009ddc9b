#include "Unit1.h"

#include "Colors.h"
#include "ErrorBox.h"
#include "Filtro.h"
#include "Fonts.h"
#include "Glyphs.h"
#include "Historico.h"
#include "Liberacao.h"
#include "Comandos.h"
#include "Settings.h"
#include "TDBGridEx.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TfrmConexao.h"
#include "TfrmHistorico.h"
#include "TfrmMotivo.h"
#include "UQuery.h"
#include "UlstAuxiliar.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScopeGuard>
#include <QTimer>
#include <QLineEdit>
#include <QResizeEvent>

#include <memory>

TForm1* Form1 = nullptr;

namespace {

// The window's design: client area and the corners the buttons keep.
constexpr int kDesignWidth = 912;
constexpr int kDesignHeight = 445;
constexpr int kPanel1Height = 49;
constexpr int kPanel2Height = 41;

QFrame* panel(QWidget* parent, const char* name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Raised);
    frame->setAutoFillBackground(true);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, ColorToQColor(clBtnFace));
    frame->setPalette(palette);
    return frame;
}

TGlyphButton* button(QWidget* parent, const char* name, const QString& caption, QRect geometry)
{
    auto* b = new TGlyphButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->setGeometry(geometry);
    return b;
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : TForm(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Tarvelo Online"));
    resize(kDesignWidth, kDesignHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorToQColor(clBtnFace));
    setPalette(palette);
    criarComponentes();
    FormCreate();
}

TForm1::~TForm1()
{
    // The query goes before the connection that it is registered with.
    delete zqClientes;
    zqClientes = nullptr;
    // The connection, a child, outlives the members: it must not keep the prompt that goes with them.
    ZConnection->SetPasswordPrompt(nullptr);
}

void TForm1::criarComponentes()
{
    Panel1 = panel(this, "Panel1");
    LabelPessoa = new QLabel(QStringLiteral("Cliente"), Panel1);
    LabelPessoa->setObjectName(QStringLiteral("LabelPessoa"));
    LabelPessoa->setGeometry(3, 2, 39, 16);

    edtCodigo = new QLineEdit(Panel1);
    edtCodigo->setObjectName(QStringLiteral("edtCodigo"));
    edtCodigo->setGeometry(3, 18, 105, 24);

    edtNome = new QLineEdit(Panel1);
    edtNome->setObjectName(QStringLiteral("edtNome"));
    edtNome->setGeometry(112, 18, 283, 24);
    edtNome->setReadOnly(true);
    edtNome->setFocusPolicy(Qt::ClickFocus);
    QPalette namePalette = edtNome->palette();
    namePalette.setColor(QPalette::Base, ColorToQColor(clGradientInactiveCaption));
    edtNome->setPalette(namePalette);

    btnClentes = button(Panel1, "btnClentes", QStringLiteral(". . ."), QRect(395, 17, 37, 26));
    btnClentes->setFont(TahomaFont(13, true));
    btnFiltrar = button(Panel1, "btnFiltrar", QStringLiteral("Filtrar"), QRect(438, 17, 98, 26));
    btnFiltrar->SetHint(QStringLiteral("Adicionar um Registro"));
    btnLiberados = button(Panel1, "btnLiberados", QStringLiteral("Liberados"), QRect(832, 17, 73, 26));

    Panel2 = panel(this, "Panel2");
    btnLiberar = button(Panel2, "btnLiberar", QStringLiteral("Liberar"), QRect(724, 6, 87, 27));
    btnLiberar->SetGlyph(Glyphs::Tick());
    btnBloquear = button(Panel2, "btnBloquear", QStringLiteral("Bloquear"), QRect(818, 6, 87, 27));
    btnBloquear->SetGlyph(Glyphs::Cross());
    // What the last release or block changed; the operator sees it without a box to dismiss.
    lStatus = new QLabel(Panel2);
    lStatus->setObjectName(QStringLiteral("lStatus"));
    lStatus->setGeometry(8, 12, 700, 17);
    // Rich text only for the "Desfazer" link; the messages themselves are escaped.
    lStatus->setTextFormat(Qt::RichText);
    lStatus->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(lStatus, &QLabel::linkActivated, this,
            [this](const QString& link) { Guarded([&] { lStatusLinkActivated(link); }); });

    ZConnection = new TZConnection(this);
    ZConnection->setObjectName(QStringLiteral("ZConnection"));
    zqClientes = new TZQuery(this);
    zqClientes->setObjectName(QStringLiteral("zqClientes"));
    zqClientes->SetConnection(ZConnection);
    zqClientes->SQL().Assign(Comandos::SelecionarLicencas());

    auto field = [this](const char* name, const char* column, TFieldType type, const QString& label, int width,
                        int size, bool required, bool visible, bool readOnly = false,
                        TFieldKind kind = TFieldKind::fkData) {
        TFieldDef def;
        def.name = QLatin1String(name);
        def.fieldName = QLatin1String(column);
        def.dataType = type;
        def.displayLabel = label;
        def.displayWidth = width;
        def.size = size;
        def.required = required;
        def.visible = visible;
        def.readOnly = readOnly;
        def.kind = kind;
        zqClientes->AddFieldDef(def);
    };
    field("zqClientesidPessoa", "idPessoa", ftLongWord, QStringLiteral("ID"), 10, 0, true, true);
    field("zqClientesrazaoSocial", "razaoSocial", ftWideString, QStringLiteral("Razão Social"), 45, 45, true, true);
    field("zqClientesnomeFantasia", "nomeFantasia", ftWideString, QStringLiteral("Nome Fantasia"), 20, 45, false,
          true);
    field("zqClientescpfCnpj", "cpfCnpj", ftWideString, QStringLiteral("CPF/CNPJ"), 14, 18, false, true);
    field("zqClientesidLicenca", "idLicenca", ftLongWord, QString(), 10, 0, true, false);
    field("zqClientesModulos", "Modulos", ftWideString, QStringLiteral("Módulos"), 24, 341, false, true, true);
    field("zqClientesatualizar", "atualizar", ftWideString, QString(), 1, 1, true, false);
    field("zqClientesAtualizacao", "Atualizacao", ftString, QString(), 3, 3, false, true, false,
          TFieldKind::fkCalculated);
    zqClientes->OnCalcFields = [this](TZQuery&) { zqClientesCalcFields(); };

    DBGridEx1 = new TDBGridEx(this);
    DBGridEx1->setObjectName(QStringLiteral("DBGridEx1"));
    DBGridEx1->SetDataSet(zqClientes);
    DBGridEx1->OnDrawColumnCell = [this](TDBGrid* sender, const QRect& rect, int dataCol, TField* column,
                                         TGridDrawState state) {
        DBGridEx1DrawColumnCell(sender, rect, dataCol, column, state);
    };

    SetOnKeyPress(edtCodigo, [this](QChar& key) { edtCodigoKeyPress(key); });
    SetOnKeyDown(edtCodigo, [this](int& key, Qt::KeyboardModifiers shift) { edtCodigoKeyDown(key, shift); });
    btnFiltrar->OnClick = [this](QObject*) { btnFiltrarClick(); };
    btnLiberar->OnClick = [this](QObject*) { btnLiberarClick(); };
    btnBloquear->OnClick = [this](QObject*) { btnBloquearClick(); };
    btnClentes->OnClick = [this](QObject*) { btnClentesClick(); };
    btnLiberados->OnClick = [this](QObject*) { btnLiberadosClick(); };

    setTabOrder(edtCodigo, btnClentes);
    setTabOrder(btnClentes, btnFiltrar);
    setTabOrder(btnFiltrar, btnLiberados);
    setTabOrder(btnLiberados, btnLiberar);
    setTabOrder(btnLiberar, btnBloquear);
    setTabOrder(btnBloquear, DBGridEx1);
    edtCodigo->setFocus();
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    TForm::resizeEvent(event);
    const int w = width();
    const int h = height();
    Panel1->setGeometry(0, 0, w, kPanel1Height);
    Panel2->setGeometry(0, h - kPanel2Height, w, kPanel2Height);
    DBGridEx1->setGeometry(0, kPanel1Height, w, std::max(0, h - kPanel1Height - kPanel2Height));
    // Anchored to the right: they keep their distance from the right edge.
    btnLiberados->move(w - (kDesignWidth - 832), 17);
    btnLiberar->move(w - (kDesignWidth - 724), 6);
    btnBloquear->move(w - (kDesignWidth - 818), 6);
    lStatus->setGeometry(8, 12, std::max(0, btnLiberar->x() - 16), 17);
}

void TForm1::FormCreate()
{
    FSQL = zqClientes->SQL().Text();
    // The client library file comes with the connection settings (a bare name is looked for
    // in the program's own folder first). The file is read again at every filter run, so a fixed
    // file works at the next "Filtrar" without a restart.
    ZConnection->SetSettingsFile(ConnectionSettings::DefaultFile());
    // A settings file without the password: the system's store has it, or the operator types it.
    ZConnection->SetPasswordPrompt(&m_pedidoDeSenha);
}

bool TForm1::conexaoConfigurada()
{
    // A first run has no settings file yet: the operator fills one in instead of writing it by hand.
    const QString arquivo = ZConnection->SettingsFile();
    if (arquivo.isEmpty() || ConnectionSettings::Exists(arquivo))
        return true;
    TfrmConexao dialogo(this, arquivo);
    return dialogo.ShowModal() == mrOk;
}

void TForm1::Filtrar()
{
    filtrar(edtCodigo->text());
}

void TForm1::filtrar(QString codigo)
{
    if (!conexaoConfigurada())
        return;
    m_codigoFiltrado.clear();
    m_ultimaAlteracao.clear();
    m_notaServidor.clear();
    const Filtro::Lido lido = Filtro::Abrir(*zqClientes, FSQL, codigo, [this] {
        // The first server of the list did not answer: the operator should know which one is in
        // use. Said after what the status line already says (a release's account stays).
        m_notaServidor.clear();
        if (!ZConnection->FirstServerInUse())
            m_notaServidor = QStringLiteral("Conectado a %1.").arg(ZConnection->ServerInUse());
        desenharStatus();
    });
    if (lido.mostrou) {
        m_codigoFiltrado = codigo;
        m_ultimaAlteracao = lido.ultimaAlteracao.Descricao(codigo);
    }
}

void TForm1::liberarOuBloquear(bool liberar)
{
    if (m_conferindo)
        return;
    if (!zqClientes->Active())
        return;
    if (zqClientes->IsEmpty())
        return;
    // Only the customers on screen may change: a code edited (or cleared) since the last
    // filter would otherwise reach other customers' licences.
    if (edtCodigo->text() != m_codigoFiltrado) {
        mostrarStatus(QStringLiteral("Código alterado. Clique em Filtrar antes de liberar ou bloquear."), true);
        return;
    }
    // Asked before anything is locked: the operator may take a while to answer. Esc ends the change
    // here, with nothing written.
    QString motivo;
    const ConnectionSettings::ReasonPrompt pedido = ZConnection->Settings().reasonPrompt;
    if (pedido != ConnectionSettings::ReasonPrompt::Off) {
        Liberacao::ConferirMotivo(*ZConnection);
        const std::optional<QString> dado =
            TfrmMotivo::Pedir(this, liberar, m_codigoFiltrado, Historico::MotivosRecentes(*ZConnection),
                              pedido == ConnectionSettings::ReasonPrompt::Required);
        if (!dado)
            return;
        motivo = *dado;
    }
    // An earlier account must not stay on the line when this change fails.
    mostrarStatus(QString(), false);
    Liberacao::Resultado resultado;
    try {
        const auto fim = qScopeGuard([this] { fimDaConferencia(); });
        resultado = Liberacao::Executar(*ZConnection, m_codigoFiltrado, liberar, ganchosDaAlteracao(), motivo);
    } catch (const Liberacao::EGravadaEmParte& e) {
        // Part of it stands committed (a retry on a cluster failed after an earlier try): that
        // part is what Ctrl+Z must undo now, never the change before it.
        if (!e.Gravada().anteriores.empty()) {
            m_desfazer = e.Gravada();
            desenharStatus();
        }
        throw;
    }
    // One level: this change is the one to undo now. One that changed no flag (a second click
    // on the same button) leaves the undo of the change before it as it was.
    if (!resultado.anteriores.empty())
        m_desfazer = resultado;
    // Said before the new state is read: the change is committed even if that reading fails.
    mostrarStatus(resultado.Descricao(), false);
    Filtrar();
}

Liberacao::Ganchos TForm1::ganchosDaAlteracao()
{
    Liberacao::Ganchos daAlteracao = m_ganchos;
    daAlteracao.conferindo = [this](qint64 ms) {
        conferindo(ms);
        if (m_ganchos.conferindo)
            m_ganchos.conferindo(ms);
    };
    return daAlteracao;
}

void TForm1::habilitarAlteracoes(bool habilitar)
{
    for (QWidget* controle : {static_cast<QWidget*>(Panel1), static_cast<QWidget*>(btnLiberar),
                              static_cast<QWidget*>(btnBloquear), static_cast<QWidget*>(DBGridEx1)})
        controle->setEnabled(habilitar);
}

void TForm1::conferindo(qint64 ms)
{
    if (!m_conferindo) {
        m_conferindo = true;
        // Disabled, the controls drop clicks and keys instead of keeping them for afterwards: no
        // other change may start from what the operator did meanwhile.
        m_focoAntesDeConferir = focusWidget();
        habilitarAlteracoes(false);
    }
    QString texto = QStringLiteral("Conferindo no servidor se a alteração foi gravada... (%1 s)").arg(ms / 1000);
    if (m_fecharAoConferir)
        texto += QStringLiteral(" A janela fecha quando a conferência terminar.");
    mostrarStatus(texto, true);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void TForm1::fimDaConferencia()
{
    if (!m_conferindo)
        return;
    m_conferindo = false;
    habilitarAlteracoes(true);
    if (m_focoAntesDeConferir)
        m_focoAntesDeConferir->setFocus();
    mostrarStatus(QString(), false);
    if (m_fecharAoConferir) {
        m_fecharAoConferir = false;
        // After the outcome is on screen: a failure's box first, which says what is unknown.
        QTimer::singleShot(0, this, [this] {
            if (!QApplication::activeModalWidget())
                close();
        });
    }
}

void TForm1::FormCloseQuery(bool& CanClose)
{
    if (!m_conferindo)
        return;
    // Closing now would leave the operator without the outcome of a change the server may hold.
    CanClose = false;
    m_fecharAoConferir = true;
}

void TForm1::Desfazer()
{
    if (!m_desfazer) {
        mostrarStatus(QStringLiteral("Nada a desfazer."), false);
        return;
    }
    if (m_conferindo)
        return;
    // A failure leaves the change to undo as it was, for another try.
    Liberacao::Desfeito desfeito;
    {
        const auto fim = qScopeGuard([this] { fimDaConferencia(); });
        desfeito = Liberacao::Desfazer(*ZConnection, *m_desfazer, ganchosDaAlteracao());
    }
    m_desfazer.reset();
    mostrarStatus(desfeito.Descricao(), false);
    // The grid shows the customers of the last filter run as they are now, even when the code
    // field has been edited since.
    if (!m_codigoFiltrado.isEmpty())
        filtrar(m_codigoFiltrado);
}

void TForm1::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift)
{
    // Wherever the focus is in the window; the code field's own filter would discard it anyway.
    if (Key == 'Z' && (Shift & Qt::ControlModifier) && !(Shift & (Qt::ShiftModifier | Qt::AltModifier))) {
        Key = 0;
        Desfazer();
    } else if (Key == VK_F8 && !(Shift & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier))) {
        Key = 0;
        MostrarHistorico();
    }
}

void TForm1::lStatusLinkActivated(const QString& link)
{
    if (link == QLatin1String("desfazer"))
        Desfazer();
    else if (link == QLatin1String("historico"))
        MostrarHistorico();
}

void TForm1::MostrarHistorico()
{
    if (m_conferindo)
        return;
    if (m_codigoFiltrado.isEmpty()) {
        mostrarStatus(QStringLiteral("Filtre um cliente para ver o seu histórico."), false);
        return;
    }
    // Without the audit table, or without the right to read it, the status line says why in one
    // line: nothing failed, there is just no trail to show.
    try {
        TfrmHistorico historico(this, ZConnection, m_codigoFiltrado);
        historico.ShowModal();
    } catch (const Historico::EIndisponivel& e) {
        mostrarStatus(e.message(), true);
    }
}

void TForm1::mostrarStatus(const QString& text, bool alerta)
{
    m_status = text;
    m_statusAlerta = alerta;
    desenharStatus();
}

void TForm1::desenharStatus()
{
    QPalette palette = lStatus->palette();
    palette.setColor(QPalette::WindowText, m_statusAlerta ? QColor(0xC0, 0, 0) : ColorToQColor(clBtnText));
    lStatus->setPalette(palette);
    QStringList partes;
    if (!m_status.isEmpty())
        partes << m_status.toHtmlEscaped();
    // Beside the last change of the customers shown; a trail the account cannot read gives no such
    // line, and so no link either.
    if (!m_ultimaAlteracao.isEmpty() && m_status == m_ultimaAlteracao)
        partes << QStringLiteral("<a href=\"historico\">Histórico</a>");
    if (!m_notaServidor.isEmpty())
        partes << m_notaServidor.toHtmlEscaped();
    QString dica;
    if (m_desfazer) {
        partes << QStringLiteral("<a href=\"desfazer\">Desfazer</a>");
        dica =
            QStringLiteral("Ctrl+Z desfaz \"%1\" do código %2 (%3 licença(s)).")
                .arg(m_desfazer->liberar ? QStringLiteral("Liberar") : QStringLiteral("Bloquear"), m_desfazer->codigo)
                .arg(m_desfazer->anteriores.size());
    }
    lStatus->setText(partes.join(QLatin1Char(' ')));
    lStatus->setToolTip(dica);
}

void TForm1::btnFiltrarClick()
{
    mostrarStatus(QString(), false);
    Filtrar();
    mostrarStatus(m_ultimaAlteracao, false);
}

void TForm1::btnLiberarClick()
{
    liberarOuBloquear(true);
}

void TForm1::btnBloquearClick()
{
    liberarOuBloquear(false);
}

void TForm1::edtCodigoKeyPress(QChar& Key)
{
    const ushort c = Key.unicode();
    const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == 8 || c == 3 || c == 22;
    if (!allowed)
        Key = QChar();
}

void TForm1::edtCodigoKeyDown(int& Key, Qt::KeyboardModifiers Shift)
{
    if (Key == VK_RETURN && !(Shift & (Qt::ControlModifier | Qt::AltModifier))) {
        Key = 0;
        btnFiltrarClick();
    }
}

void TForm1::DBGridEx1DrawColumnCell(TDBGrid* Sender, const QRect& Rect, int DataCol, TField* Column,
                                     TGridDrawState State)
{
    Q_UNUSED(Sender);
    if (zqClientes->FieldByName(QStringLiteral("atualizar")).AsString() == QLatin1String("S")) {
        DBGridEx1->Canvas()->Font.Color = clGreen;
        DBGridEx1->Canvas()->FillRect(Rect);
        DBGridEx1->DefaultDrawColumnCell(Rect, DataCol, Column, State);
    }
}

void TForm1::zqClientesCalcFields()
{
    const bool liberado = zqClientes->FieldByName(QStringLiteral("atualizar")).AsString() == QLatin1String("S");
    zqClientes->FieldByName(QStringLiteral("Atualizacao"))
        .SetValue(liberado ? QStringLiteral("SIM") : QStringLiteral("NÃO"));
}

namespace {

void escolherCliente(TForm1* form, const QStringList& select)
{
    // Freed on every path, also when the query or the filter fails.
    std::unique_ptr<TlstAuxiliar> lista(new TlstAuxiliar(form, form->ZConnection, true));
    lista->setWindowTitle(QStringLiteral("Lista Auxiliar de Clientes"));
    lista->zrqAuxiliar->SQL().Clear();
    lista->zrqAuxiliar->SQL().Assign(select);
    lista->zrqAuxiliar->ParamByName(QStringLiteral("Filtro")).SetValue(QStringLiteral("%%"));
    lista->zrqAuxiliar->Open();
    if (lista->ShowModal() == mrOk) {
        const QVariant codigo = lista->zrqAuxiliar->FieldByName(QStringLiteral("CPF/CNPJ")).AsVariant();
        form->edtCodigo->setText(codigo.isNull() ? QString() : codigo.toString());
        form->edtNome->setText(lista->zrqAuxiliar->FieldByName(QStringLiteral("Razão Social")).AsString());
        // As "Filtrar": what the last release said was about other customers.
        form->btnFiltrarClick();
    }
}

} // namespace

void TForm1::btnClentesClick()
{
    if (conexaoConfigurada())
        escolherCliente(this, Comandos::SelecionarClientes());
}

void TForm1::btnLiberadosClick()
{
    if (conexaoConfigurada())
        escolherCliente(this, Comandos::SelecionarLiberados());
}
