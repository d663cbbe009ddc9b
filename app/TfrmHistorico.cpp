/*
 * Shows the change history of one code in a grid and copies its rows to the clipboard as
 * tab-separated text. The constructor builds the components, then connects, prepares and opens the
 * query, so an error there means no form is created. Rows can still be arriving while the window
 * is up, so selecting or copying everything calls FetchAll first. Positions are computed by hand
 * in alinharComponentes, which runs on creation, on show and on resize.
 */
#include "TfrmHistorico.h"

#include "DialogButtons.h"
#include "Historico.h"
#include "TDBGridEx.h"
#include "TDataSetModel.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>

namespace {

// Design size of the client area (wide enough for every column) and of the bottom panel, as the
// lookup list's.
constexpr int kLargura = 1100;
constexpr int kAltura = 426;
constexpr int kAlturaPanel1 = 45;

// A cell as one spreadsheet cell: a tab or a line break in a reason would start another.
QString celula(QString texto)
{
    // Works on its own copy of the text and swaps character for character, so a CR LF pair becomes
    // two spaces.
    for (QChar& c : texto)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return texto;
}

} // namespace

TfrmHistorico::TfrmHistorico(QWidget* owner, TZConnection* conexao, const QString& codigo)
    : TForm(owner)
    , m_codigo(codigo)
{
    // The components come first because the query is one of them. The query then needs its
    // connection before Historico prepares and opens it.
    criarComponentes();
    zqHistorico->SetConnection(conexao);
    Historico::Preparar(*zqHistorico);
    Historico::Abrir(*zqHistorico, codigo);
}

// Grid and query are both children of the form, and QObject deletes children only after this body
// has run, so the grid lets go of the query while both still exist.
TfrmHistorico::~TfrmHistorico()
{
    // The grid may still ask the query for cells while the window comes down.
    if (DBGrid1)
        DBGrid1->SetDataSet(nullptr);
}

void TfrmHistorico::criarComponentes()
{
    setObjectName(QStringLiteral("frmHistorico"));
    setWindowTitle(QStringLiteral("Histórico do código %1").arg(m_codigo));
    resize(kLargura, kAltura);

    zqHistorico = new TZQuery(this);
    zqHistorico->setObjectName(QStringLiteral("zqHistorico"));

    DBGrid1 = new TDBGridEx(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->SetOptions(DBGrid1->Options() | dgRowSelect | dgMultiSelect);
    DBGrid1->SetTitleFont(font());
    DBGrid1->SetDataSet(zqHistorico);
    SetOnKeyDown(DBGrid1, [this](int& Key, Qt::KeyboardModifiers) {
        if (Key == VK_LEFT || Key == VK_RIGHT) {
            // One column per key, as in the lookup list, in place of the grid's own move.
            const auto acao =
                Key == VK_LEFT ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd;
            Key = 0;
            QScrollBar* barra = DBGrid1->horizontalScrollBar();
            // Queued, so the bar moves after the handling of this key press has finished. The bar
            // is also the context object: if it is destroyed first, the call is dropped.
            QMetaObject::invokeMethod(
                barra, [barra, acao] { barra->triggerAction(acao); }, Qt::QueuedConnection);
        }
    });

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::StyledPanel);
    lInfo = new QLabel(QStringLiteral("As alterações mais novas primeiro. Ctrl+C copia as linhas marcadas (Shift ou "
                                      "Ctrl), ou todas."),
                       Panel1);
    lInfo->setObjectName(QStringLiteral("lInfo"));
    btnFechar = DialogButtons::Make(Panel1, "btnFechar", QStringLiteral("Fechar"));
    // Esc clicks this same button, so both ways of closing give mrCancel.
    btnFechar->ModalResult = mrCancel;

    setTabOrder(DBGrid1, btnFechar);
    alinharComponentes();
}

void TfrmHistorico::alinharComponentes()
{
    if (!DBGrid1 || !Panel1)
        return;
    const int largura = width();
    // At the design size of 1100 by 426, base is 381: the grid takes the top 381 pixels and the
    // panel the 45 below. The button starts at x 1000 and the label spans 10 to 990. The max calls
    // keep sizes from going negative in a very small window.
    const int base = height() - kAlturaPanel1;
    Panel1->setGeometry(0, base, largura, kAlturaPanel1);
    btnFechar->setGeometry(largura - 100, 8, 90, 29);
    lInfo->setGeometry(10, 8, std::max(0, largura - 120), 29);
    DBGrid1->setGeometry(0, 0, largura, std::max(0, base));
}

void TfrmHistorico::resizeEvent(QResizeEvent* event)
{
    TForm::resizeEvent(event);
    alinharComponentes();
}

void TfrmHistorico::centralizar()
{
    QRect area;
    if (QWidget* principal = parentWidget() ? parentWidget()->window() : nullptr; principal && principal->isVisible())
        area = principal->frameGeometry();
    else if (QScreen* tela = QGuiApplication::primaryScreen())
        area = tela->availableGeometry();
    // move takes the top-left corner, hence half the size off the centre: a centre of (960, 540)
    // puts a 1100 by 426 window at (410, 327). With no visible owner and no screen the position is
    // left alone.
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
}

void TfrmHistorico::FormShow()
{
    alinharComponentes();
    centralizar();
    DBGrid1->setFocus();
}

void TfrmHistorico::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift)
{
    // Alt is ruled out as well as Shift because AltGr reaches Windows programs as Ctrl+Alt.
    const bool soCtrl = (Shift & Qt::ControlModifier) && !(Shift & (Qt::ShiftModifier | Qt::AltModifier));
    if (Key == VK_ESCAPE) {
        Key = 0;
        btnFechar->Click();
    } else if (Key == 'C' && soCtrl) {
        Key = 0;
        copiar();
    } else if (Key == 'A' && soCtrl) {
        Key = 0;
        // The order matters: the rows are fetched, then announced to the grid's model, and only
        // then selected, or the late ones would stay unmarked.
        zqHistorico->FetchAll();
        DBGrid1->DataModel()->AnnounceRows();
        DBGrid1->selectAll();
    }
}

QString TfrmHistorico::TextoParaCopiar()
{
    // Every row, the ones still on their way too, unless the operator marked some.
    std::vector<int> linhas = DBGrid1->SelectedRows();
    // A single marked row may just be where the cursor stands, so it does not count as a choice
    // and every row is copied.
    if (linhas.size() < 2) {
        zqHistorico->FetchAll();
        linhas.clear();
        for (int i = 0; i < zqHistorico->RecordCount(); ++i)
            linhas.push_back(i);
    }
    std::vector<TField*> campos;
    QStringList titulos;
    // Titles and cells both follow this one list of visible fields, so the columns line up. The
    // pointers are borrowed from the query and used only within this call.
    for (const auto& campo : zqHistorico->Fields())
        if (campo->Visible()) {
            campos.push_back(campo.get());
            titulos << celula(campo->DisplayLabel());
        }
    QString texto = titulos.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (const int linha : linhas) {
        // DisplayText takes no row number, so this object has to stay alive while the cells of its
        // row are read.
        const TDataSetModel::RecordScope registro(zqHistorico, linha);
        QStringList celulas;
        for (TField* campo : campos)
            celulas << celula(campo->DisplayText());
        texto += celulas.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return texto;
}

void TfrmHistorico::copiar()
{
    // With the query closed, the clipboard keeps what it had.
    if (!zqHistorico->Active())
        return;
    QApplication::clipboard()->setText(TextoParaCopiar());
}
