#pragma once

#include "TForm.h"
#include "TGridDrawState.h"

#include <QString>
#include <QStringList>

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
    void Atualizar(bool Liberar);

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

    const QString& BaseSQL() const { return FSQL; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void criarComponentes();
    bool conexaoConfigurada();
    void liberarOuBloquear(bool liberar);
    void mostrarStatus(const QString& text, bool alerta);

    QString FSQL;
    // The code of the last filter run that showed rows; the only one a release may act on.
    QString m_codigoFiltrado;
    quint64 m_linhasAlteradas = 0;
};

extern TForm1* Form1;

// The SELECTs of the two client pickers: all customers, and those with released updates.
QStringList ClientesSelect();
QStringList LiberadosSelect();
