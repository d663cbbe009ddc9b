#pragma once

#include "TConsulta.h"
#include "TForm.h"
#include "TGridDrawState.h"

#include <QPointer>
#include <QStringList>

class QCheckBox;
class QFrame;
class QLineEdit;
class QTimer;
class TDBGrid;
class TDBGridEx;
class TDBMemo;
class TField;
class TGlyphButton;
class TZConnection;
class TZQuery;

// A modal list over any SELECT the caller gives, to pick one row. While the list has the
// focus the operator types a search text that runs after a pause in typing; a click on a
// column title sorts the list. Search, sort and position live in a TConsulta owned by the
// caller, which survives the dialog while "Armazenar Consulta" is ticked.
//
// Caller's part: set the caption, fill zrqAuxiliar's SQL with a SELECT that compares every
// searched column with LIKE :Filtro, optionally open it (Filtro = "%%"), ShowModal, and on
// mrOk read the chosen row's fields by name from zrqAuxiliar.
class TlstAuxiliar : public TForm
{
    Q_OBJECT
public:
    TlstAuxiliar(QWidget* AOwner, TZConnection* Conector, bool TelaCheia);
    ~TlstAuxiliar() override;

    // Hides the field of that name from the next opening of the query on.
    void SetOcultarCampo(const QString& Value);
    // Searches for Value at once; with Bloquear the operator cannot change the search.
    void SetFiltro(const QString& Value, bool Bloquear);
    // Cell drawing for callers that colour rows by "idClassificacao"/"corLetra"; not attached by default.
    void ListaClassificacao(TDBGrid* Sender, const QRect& Rect, int DataCol, TField* Column,
                            const TGridDrawState& State);

    // Components (objectName = component name).
    QFrame* Panel1 = nullptr;
    TGlyphButton* BtnCancel = nullptr;
    TGlyphButton* BtnOk = nullptr;
    TDBMemo* DBMemo = nullptr;
    TDBGridEx* DBGrid1 = nullptr;
    QLineEdit* edtConsulta = nullptr;
    QTimer* Timer1 = nullptr;
    QCheckBox* cbConsulta = nullptr;
    TZQuery* zrqAuxiliar = nullptr;

    // Handlers, public so that a test can raise an event without waiting for it.
    void FormCreate();
    void BtnCancelClick();
    void cbConsultaClick();
    void DBGrid1DblClick();
    void DBGrid1KeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void DBGrid1KeyPress(QChar& Key);
    void DBGrid1TitleClick(TField* Column);
    void Timer1Timer();
    void zrqAuxiliarAfterOpen();

protected:
    void FormShow() override;
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) override;
    void FormCloseQuery(bool& CanClose) override;
    void FormClose() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void criarComponentes();
    void alinharComponentes();
    void centralizar();
    QString nomeConsulta() const;
    QObject* dono() const;

    void OpenQuery();
    // With manterAberta, a query already open on this very search is kept instead of read again.
    void Filtrar(bool manterAberta = false);
    bool mesmaConsulta(const QString& padrao) const;
    void VerificaTamanho();
    void AlteraTamanho();
    void AlteraWideMemo();
    void Ocultar();

    bool dplClick = false;
    QString sFiltro;
    bool fFixo = false;
    QStringList fSQL;
    QStringList fOcultar;
    QStringList fTamanhoCampo;
    // The box is being ticked by OpenQuery, which runs cbConsultaClick itself so its errors reach the caller.
    bool m_marcandoConsulta = false;
};

// The state of the lookup list being shown; empty when none is kept.
extern QPointer<TConsulta> Consulta;
