#pragma once

#include "Liberacao.h"
#include "PedidoDeSenha.h"
#include "TForm.h"
#include "TGridDrawState.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class TDBGrid;
class TDBGridEx;
class TField;
class TGlyphButton;
class TZConnection;
class TZQuery;

// The release window: finds customers by the beginning of their CPF/CNPJ, shows their
// licences and whether updates are released, and releases or blocks them.
class TForm1 : public TForm
{
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void Filtrar();
    // Undoes the last release or block (Ctrl+Z, or the status line's "Desfazer"): one level, kept
    // across filter runs, and kept after an undo that failed.
    void Desfazer();
    bool PodeDesfazer() const { return m_desfazer.has_value(); }
    // The history of the customers of the last filter run (F8, or the status line's "Histórico"):
    // a dialog over the audit trail, or one line on the status line saying why there is none.
    void MostrarHistorico();

    // Components (objectName = component name).
    QFrame* Panel1 = nullptr;
    QLabel* LabelPessoa = nullptr;
    QLineEdit* edtCodigo = nullptr;
    QLineEdit* edtNome = nullptr;
    TGlyphButton* btnClentes = nullptr;
    TGlyphButton* btnFiltrar = nullptr;
    TGlyphButton* btnLiberados = nullptr;
    QFrame* Panel2 = nullptr;
    TGlyphButton* btnLiberar = nullptr;
    TGlyphButton* btnBloquear = nullptr;
    QLabel* lStatus = nullptr;
    TDBGridEx* DBGridEx1 = nullptr;
    TZConnection* ZConnection = nullptr;
    TZQuery* zqClientes = nullptr;

    // Handlers.
    void FormCreate();
    void edtCodigoKeyPress(QChar& Key);
    void edtCodigoKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void btnFiltrarClick();
    void btnLiberarClick();
    void btnBloquearClick();
    void btnClentesClick();
    void btnLiberadosClick();
    void DBGridEx1DrawColumnCell(TDBGrid* Sender, const QRect& Rect, int DataCol, TField* Column,
                                 TGridDrawState State);
    void zqClientesCalcFields();
    void lStatusLinkActivated(const QString& link);

    const QString& BaseSQL() const { return FSQL; }

    // What the changes and undos made from this window run at their points (none by default): for
    // the tests, which set them to fail or watch a change at a given step.
    Liberacao::Ganchos& GanchosDeTeste() { return m_ganchos; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) override;
    void FormCloseQuery(bool& CanClose) override;

private:
    void criarComponentes();
    bool conexaoConfigurada();
    void filtrar(QString codigo); // a copy: callers pass m_codigoFiltrado, which it clears
    void liberarOuBloquear(bool liberar);
    // The hooks a change or an undo runs with: the tests' own, and the window's while a write
    // whose answer never came is being settled.
    Liberacao::Ganchos ganchosDaAlteracao();
    // While that settling runs the window paints and says so, takes no other action, and closes
    // only once the outcome is known.
    void conferindo(qint64 ms);
    void fimDaConferencia();
    // The controls that start a filter or a change.
    void habilitarAlteracoes(bool habilitar);
    void mostrarStatus(const QString& text, bool alerta);
    // The status line: its text, the server in use when it is not the first of the list, and the
    // "Desfazer" link while there is a change to undo.
    void desenharStatus();

    QString FSQL;
    // Asks for the password when neither the settings file nor the system's store has it.
    PedidoDeSenha m_pedidoDeSenha;
    Liberacao::Ganchos m_ganchos;
    // The code of the last filter run that showed rows; the only one a release may act on.
    QString m_codigoFiltrado;
    // The last change recorded for the customers of the last filter run, as the status line says it.
    QString m_ultimaAlteracao;
    // The last release or block, with the flags it overwrote, while it can be undone.
    std::optional<Liberacao::Resultado> m_desfazer;
    QString m_status;
    bool m_statusAlerta = false;
    QString m_notaServidor;
    bool m_conferindo = false;
    bool m_fecharAoConferir = false;
    QPointer<QWidget> m_focoAntesDeConferir;
};

extern TForm1* Form1;
