#include "UlstAuxiliar.h"

#include "ErrorBox.h"
#include "Exception.h"
#include "Fonts.h"
#include "Glyphs.h"
#include "TCanvas.h"
#include "TDBGridEx.h"
#include "TDBMemo.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "UConstantes.h"
#include "UQuery.h"
#include "UString.h"
#include "Variant.h"
#include "uHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

QPointer<TConsulta> Consulta;

namespace {

// The LIKE pattern of a typed search: blanks around are dropped and each blank inside matches
// any run of characters.
QString padraoDaBusca(const QString& texto)
{
    int inicio = 0;
    int fim = texto.size();
    while (inicio < fim && texto.at(inicio).unicode() <= 32)
        ++inicio;
    while (fim > inicio && texto.at(fim - 1).unicode() <= 32)
        --fim;
    QString padrao = texto.mid(inicio, fim - inicio);
    padrao.replace(QLatin1Char(' '), QLatin1Char('%'));
    return QLatin1Char('%') + padrao + QLatin1Char('%');
}

const QString kGrupoConsultas = QStringLiteral("Concultas");

// Design size of the client area and of the bottom-aligned components.
constexpr int kLarguraProjeto = 698;
constexpr int kAlturaProjeto = 426;
constexpr int kAlturaPanel1 = 45;
constexpr int kAlturaEdtConsulta = 24;
constexpr int kAlturaDBMemo = 89;

// The sort field as the query takes it and as TConsulta keeps it.
QString nomeEntreAspas(const QString& fieldName)
{
    QString inner = fieldName;
    inner.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString nomeSemAspas(const QString& quoted)
{
    if (quoted.size() >= 2 && quoted.front() == QLatin1Char('\'') && quoted.back() == QLatin1Char('\'')) {
        QString inner = quoted.mid(1, quoted.size() - 2);
        inner.replace(QLatin1String("''"), QLatin1String("'"));
        return inner;
    }
    return quoted;
}

// Re-raises a handler's failure with the handler's name as its first line.
[[noreturn]] void relancar(const QString& handler)
{
    try {
        throw;
    } catch (const EAbort&) {
        throw; // a cancel stays quiet
    } catch (const std::exception& e) {
        throw Exception(handler + QLatin1Char('\r') + exceptionMessage(e));
    } catch (...) {
        throw Exception(handler + QLatin1Char('\r') + QStringLiteral("Erro desconhecido."));
    }
}

} // namespace

TlstAuxiliar::TlstAuxiliar(QWidget* AOwner, TZConnection* Conector, bool TelaCheia)
    : TForm(AOwner)
{
    criarComponentes();
    zrqAuxiliar->SetConnection(Conector);
    if (TelaCheia)
        setWindowState(windowState() | Qt::WindowMaximized);
    FormCreate();
}

TlstAuxiliar::~TlstAuxiliar()
{
    // The grid may still ask the query for cells while the window comes down.
    if (DBGrid1)
        DBGrid1->SetDataSet(nullptr);
}

void TlstAuxiliar::criarComponentes()
{
    setWindowTitle(QStringLiteral("Lista Auxiliar"));
    resize(kLarguraProjeto, kAlturaProjeto);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::StyledPanel);

    BtnCancel = new TGlyphButton(Panel1);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setText(QStringLiteral("Cancelar"));
    BtnCancel->SetHint(QStringLiteral("Cancelar e Sair"));
    BtnCancel->SetGlyph(Glyphs::Cross());
    BtnCancel->ModalResult = mrCancel;
    BtnCancel->OnClick = [this](QObject*) { BtnCancelClick(); };

    BtnOk = new TGlyphButton(Panel1);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setText(QStringLiteral("Ok e Sair"));
    BtnOk->SetHint(QStringLiteral("Ok e Sair"));
    BtnOk->SetGlyph(Glyphs::Tick());
    BtnOk->ModalResult = mrOk;

    zrqAuxiliar = new TZQuery(this);
    zrqAuxiliar->setObjectName(QStringLiteral("zrqAuxiliar"));
    zrqAuxiliar->AfterOpen = [this](TZQuery&) { zrqAuxiliarAfterOpen(); };

    DBMemo = new TDBMemo(this);
    DBMemo->setObjectName(QStringLiteral("DBMemo"));
    DBMemo->SetDataSet(zrqAuxiliar);
    DBMemo->setVisible(false);

    DBGrid1 = new TDBGridEx(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->SetOptions(DBGrid1->Options() | dgRowSelect);
    DBGrid1->SetTitleFont(font());
    DBGrid1->SetDataSet(zrqAuxiliar);
    DBGrid1->OnTitleClick = [this](TField* Column) { Guarded([&] { DBGrid1TitleClick(Column); }); };
    DBGrid1->OnDblClick = [this] { Guarded([this] { DBGrid1DblClick(); }); };
    SetOnKeyDown(DBGrid1, [this](int& Key, Qt::KeyboardModifiers Shift) { DBGrid1KeyDown(Key, Shift); });
    SetOnKeyPress(DBGrid1, [this](QChar& Key) { DBGrid1KeyPress(Key); });

    edtConsulta = new QLineEdit(this);
    edtConsulta->setObjectName(QStringLiteral("edtConsulta"));
    edtConsulta->setEnabled(false);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1500);
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });

    cbConsulta = new QCheckBox(QStringLiteral("Armazenar Consulta"), Panel1);
    cbConsulta->setObjectName(QStringLiteral("cbConsulta"));
    cbConsulta->setGeometry(10, 15, 141, 15);
    connect(cbConsulta, &QCheckBox::toggled, this, [this] {
        if (!m_marcandoConsulta)
            Guarded([this] { cbConsultaClick(); });
    });

    setTabOrder(DBGrid1, BtnOk);
    setTabOrder(BtnOk, BtnCancel);
    setTabOrder(BtnCancel, cbConsulta);

    alinharComponentes();
}

void TlstAuxiliar::alinharComponentes()
{
    if (!DBGrid1 || !edtConsulta)
        return; // still being built
    const int largura = width();
    int base = height();

    base -= kAlturaPanel1;
    Panel1->setGeometry(0, base, largura, kAlturaPanel1);
    // Anchored right and bottom: the buttons keep their distance to those edges.
    BtnOk->setGeometry(largura - (kLarguraProjeto - 503), kAlturaPanel1 - (kAlturaPanel1 - 8), 90, 29);
    BtnCancel->setGeometry(largura - (kLarguraProjeto - 598), kAlturaPanel1 - (kAlturaPanel1 - 8), 90, 29);

    base -= kAlturaEdtConsulta;
    edtConsulta->setGeometry(0, base, largura, kAlturaEdtConsulta);

    if (!DBMemo->isHidden()) {
        base -= kAlturaDBMemo;
        DBMemo->setGeometry(0, base, largura, kAlturaDBMemo);
    }

    DBGrid1->setGeometry(0, 0, largura, qMax(0, base));
}

void TlstAuxiliar::resizeEvent(QResizeEvent* event)
{
    TForm::resizeEvent(event);
    alinharComponentes();
}

bool TlstAuxiliar::eventFilter(QObject* watched, QEvent* event)
{
    // A caller that shows or hides the memo gets the stacking of the bottom components redone.
    if (watched == DBMemo && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        alinharComponentes();
    return TForm::eventFilter(watched, event);
}

void TlstAuxiliar::centralizar()
{
    if (windowState() & Qt::WindowMaximized)
        return;
    QRect area;
    if (QWidget* principal = parentWidget() ? parentWidget()->window() : nullptr; principal && principal->isVisible())
        area = principal->frameGeometry();
    else if (QScreen* tela = QGuiApplication::primaryScreen())
        area = tela->availableGeometry();
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
}

QObject* TlstAuxiliar::dono() const
{
    return parent();
}

QString TlstAuxiliar::nomeConsulta() const
{
    QString titulo = windowTitle();
    titulo.replace(QLatin1Char(' '), QLatin1Char('_'));
    return dono()->objectName() + QLatin1Char('_') + IdUsu + QLatin1Char('_') + TrocaCaracteresEspeciais(titulo);
}

void TlstAuxiliar::SetOcultarCampo(const QString& Value)
{
    fOcultar.append(Value);
}

void TlstAuxiliar::SetFiltro(const QString& Value, bool Bloquear)
{
    edtConsulta->setText(Value);
    fFixo = Bloquear;
    OpenQuery();
}

void TlstAuxiliar::FormCreate()
{
    fFixo = false;
    fSQL.clear();
    fOcultar.clear();
    fTamanhoCampo.clear();
}

void TlstAuxiliar::FormShow()
{
    alinharComponentes();
    centralizar();
    VerificaTamanho();
    OpenQuery();
    SetFocusEx(DBGrid1);
}

void TlstAuxiliar::VerificaTamanho()
{
    fTamanhoCampo.clear();
    if (zrqAuxiliar->Active()) {
        for (const auto& field : zrqAuxiliar->Fields())
            fTamanhoCampo.append(QString::number(field->DisplayWidth()));
    }
}

void TlstAuxiliar::AlteraTamanho()
{
    for (int i = 0; i < fTamanhoCampo.size() && i < zrqAuxiliar->FieldCount(); ++i) {
        bool ok = false;
        const int largura = fTamanhoCampo.at(i).toInt(&ok);
        zrqAuxiliar->FieldByIndex(i).SetDisplayWidth(ok ? largura : 10);
    }
}

void TlstAuxiliar::AlteraWideMemo()
{
    if (!zrqAuxiliar->Active())
        return;
    for (const auto& field : zrqAuxiliar->Fields()) {
        if (field->DataType() == ftWideMemo)
            field->SetDisplayFullText(true);
    }
}

void TlstAuxiliar::Ocultar()
{
    for (const QString& nome : std::as_const(fOcultar))
        zrqAuxiliar->FieldByName(nome).SetVisible(false);
}

void TlstAuxiliar::zrqAuxiliarAfterOpen()
{
    Ocultar();
}

void TlstAuxiliar::OpenQuery()
{
    if (fSQL.isEmpty())
        fSQL = zrqAuxiliar->SQL().Lines();

    QString sNomeConsulta;
    if (dono()) {
        sNomeConsulta = nomeConsulta();
        // Component names are matched regardless of case.
        TConsulta* achada = nullptr;
        for (TConsulta* c : dono()->findChildren<TConsulta*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (c->objectName().compare(sNomeConsulta, Qt::CaseInsensitive) == 0) {
                achada = c;
                break;
            }
        }
        Consulta = achada;
    } else if (!Consulta || Consulta->parent() != this) {
        // Without a caller nothing can be kept: a state of our own, released with the dialog.
        Consulta = new TConsulta(this);
    }

    if (Consulta && dono()) {
        // The configuration read needs the session, which a list still arriving holds. When the
        // search the showing runs is that list whatever the configuration says (the kept text and
        // the text as it stands both give it), the read takes the rest of it first and the list
        // is used: it is not read twice. Otherwise it is dropped now, not read to its end, and
        // the search below opens what is asked for.
        if (zrqAuxiliar->RowsPending()
            && !(mesmaConsulta(padraoDaBusca(Consulta->Texto())) && mesmaConsulta(padraoDaBusca(edtConsulta->text()))))
            zrqAuxiliar->Close();
        const QVariant armazenar = GetConfig(kGrupoConsultas, sNomeConsulta, false, zrqAuxiliar->Connection());
        if (VarEqualsTrue(armazenar)) {
            if (!cbConsulta->isChecked()) {
                m_marcandoConsulta = true;
                cbConsulta->setChecked(true);
                m_marcandoConsulta = false;
                cbConsultaClick();
            }
            edtConsulta->setText(Consulta->Texto());
            // The kept sort is applied once the result is there: both pickers share one state,
            // and a sort field that this SELECT lacks must not make every showing fail.
            zrqAuxiliar->SetSortedFields(QString());
            Filtrar(true);
            const QString campo = Consulta->Campo();
            if (!campo.isEmpty() && zrqAuxiliar->FindField(nomeSemAspas(campo))) {
                zrqAuxiliar->SetSortedFields(campo);
                zrqAuxiliar->SetSortType(Consulta->Ordem());
                zrqAuxiliar->First();
            }
            // A row that is gone since (deleted, or changed) leaves the list on its first row.
            const QByteArray posicao = Consulta->Posicao();
            if (!posicao.isEmpty()) {
                if (zrqAuxiliar->BookmarkValid(posicao))
                    zrqAuxiliar->GotoBookmark(posicao);
                else
                    zrqAuxiliar->First();
            }
        } else {
            Filtrar(true);
        }
    } else if (Consulta) {
        Filtrar(true);
    } else {
        auto* nova = new TConsulta(dono());
        try {
            SetComponentName(nova, sNomeConsulta);
        } catch (...) {
            delete nova;
            throw;
        }
        Consulta = nova;
        Filtrar(true);
    }
}

void TlstAuxiliar::Filtrar(bool manterAberta)
{
    sFiltro = edtConsulta->text();
    const QString padrao = padraoDaBusca(sFiltro);

    if (manterAberta && mesmaConsulta(padrao)) {
        // The caller's opening already holds (or is still reading) exactly this result: a million
        // rows are not read twice. Everything an opening does besides reading runs as after one.
        zrqAuxiliar->First();
        if (zrqAuxiliar->AfterOpen)
            zrqAuxiliar->AfterOpen(*zrqAuxiliar);
    } else {
        zrqAuxiliar->SQL().Assign(fSQL);
        zrqAuxiliar->ParamByName(QStringLiteral("Filtro")).SetValue(padrao);
        zrqAuxiliar->Open();
    }
    AlteraTamanho();
    AlteraWideMemo();

    if (Consulta)
        Consulta->SetTexto(sFiltro);
}

// The query is open on the dialog's SQL text with every parameter as this search would bind it.
bool TlstAuxiliar::mesmaConsulta(const QString& padrao) const
{
    if (!zrqAuxiliar->Active() || zrqAuxiliar->SQL().Lines() != fSQL)
        return false;
    for (const TParam& param : zrqAuxiliar->Params()) {
        const bool filtro = param.Name.compare(QLatin1String("Filtro"), Qt::CaseInsensitive) == 0;
        if (filtro && (param.Value.isNull() || param.Value.toString() != padrao))
            return false;
    }
    return true;
}

void TlstAuxiliar::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift)
{
    Q_UNUSED(Shift);
    // The memo keeps its own keys, Enter and Esc included.
    if (QWidget* ativo = ActiveControl(); ativo && ativo->metaObject() == &TDBMemo::staticMetaObject)
        return;
    if (Key == VK_RETURN) {
        // Not consumed: the grid still runs a pending search before the close request is decided.
        if (FindComponent(QStringLiteral("BtnOk")))
            BtnOk->Click();
    } else if (Key == VK_ESCAPE) {
        if (FindComponent(QStringLiteral("BtnCancel")))
            BtnCancel->Click();
        Key = 0;
    }
}

void TlstAuxiliar::FormCloseQuery(bool& CanClose)
{
    // A pending search must run before anything is chosen; OK needs a row to choose, and only that:
    // rows still arriving are not waited for. A closed list reports its error, as its count would.
    CanClose = !Timer1->isActive()
               && (ModalResult() == mrCancel
                   || (zrqAuxiliar->Active() ? !zrqAuxiliar->IsEmpty() : zrqAuxiliar->RecordCount() != 0));
}

void TlstAuxiliar::FormClose()
{
    if (!Consulta)
        return;
    Consulta->SetPosicao(zrqAuxiliar->GetBookmark());
    if (!cbConsulta->isChecked()) {
        delete Consulta.data();
        Consulta = nullptr;
    }
}

void TlstAuxiliar::BtnCancelClick()
{
    SetModalResult(mrCancel);
}

void TlstAuxiliar::cbConsultaClick()
{
    if (!dono())
        return;
    SetConfig(kGrupoConsultas, nomeConsulta(), cbConsulta->isChecked(), zrqAuxiliar->Connection(), true);
}

void TlstAuxiliar::DBGrid1DblClick()
{
    try {
        dplClick = true;
        BtnOk->Click();
    } catch (...) {
        relancar(QStringLiteral("TlstAuxiliar.DBGrid1DblClick"));
    }
}

void TlstAuxiliar::DBGrid1KeyDown(int& Key, Qt::KeyboardModifiers Shift)
{
    Q_UNUSED(Shift);
    if (Key == VK_RETURN) {
        if (edtConsulta->text() != sFiltro)
            Timer1Timer();
    } else if (Key == VK_LEFT || Key == VK_RIGHT) {
        // One column per key, after the key has been handled, in place of the grid's own move.
        const auto acao = Key == VK_LEFT ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd;
        Key = 0;
        QScrollBar* barra = DBGrid1->horizontalScrollBar();
        QMetaObject::invokeMethod(barra, [barra, acao] { barra->triggerAction(acao); }, Qt::QueuedConnection);
    }
}

void TlstAuxiliar::DBGrid1KeyPress(QChar& Key)
{
    if (fFixo)
        return;
    if (Key == QChar(9) || Key == QChar(13) || Key == QChar(27))
        return;
    Timer1->stop();
    if (Key == QChar(8)) {
        QString texto = edtConsulta->text();
        texto.chop(1);
        edtConsulta->setText(texto);
    } else {
        edtConsulta->setText(edtConsulta->text() + Key);
    }
    Timer1->start();
}

void TlstAuxiliar::DBGrid1TitleClick(TField* Column)
{
    try {
        if (ActiveControl() != DBGrid1 || !Column)
            return;
        const QString campo = nomeEntreAspas(Column->FieldName());
        if (zrqAuxiliar->SortedFields() != campo)
            zrqAuxiliar->SetSortedFields(campo);
        zrqAuxiliar->SetSortType(zrqAuxiliar->SortType() == stAscending ? stDescending : stAscending);
        zrqAuxiliar->First();
        if (Consulta) {
            Consulta->SetCampo(campo);
            Consulta->SetOrdem(zrqAuxiliar->SortType());
        }
    } catch (...) {
        relancar(QStringLiteral("TlstAuxiliar.DBGrid1TitleClick"));
    }
}

void TlstAuxiliar::Timer1Timer()
{
    Timer1->stop();
    Filtrar();
}

void TlstAuxiliar::ListaClassificacao(TDBGrid* Sender, const QRect& Rect, int DataCol, TField* Column,
                                      const TGridDrawState& State)
{
    const QString classificacao = zrqAuxiliar->FieldByName(QStringLiteral("idClassificacao")).AsString();
    if (classificacao.isEmpty() || classificacao == QLatin1String("0"))
        return;
    TCanvas* canvas = Sender->Canvas();
    canvas->Font.Color = TColor(zrqAuxiliar->FieldByName(QStringLiteral("corLetra")).AsInteger());
    canvas->FillRect(Rect);
    Sender->DefaultDrawColumnCell(Rect, DataCol, Column, State);
}
