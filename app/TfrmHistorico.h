#pragma once

#include "TForm.h"

#include <QString>

class QFrame;
class QLabel;
class TDBGridEx;
class TGlyphButton;
class TZConnection;
class TZQuery;

// A customer's history over the audit trail, in the lookup list's style: one row per change, the
// newest first, the first screen at once and the rest as it arrives. Esc closes; Ctrl+C copies the
// marked rows (Shift or Ctrl with the arrows or a click), or every row when one or none is marked,
// as tab-separated text with a header line.
class TfrmHistorico : public TForm
{
    Q_OBJECT
public:
    // Reads the history of the code on the connection's session (raises Historico::EIndisponivel
    // without an audit table the account may read); ShowModal shows it.
    TfrmHistorico(QWidget* owner, TZConnection* conexao, const QString& codigo);
    ~TfrmHistorico() override;

    // Components (objectName = component name).
    QFrame* Panel1 = nullptr;
    QLabel* lInfo = nullptr;
    TGlyphButton* btnFechar = nullptr;
    TDBGridEx* DBGrid1 = nullptr;
    TZQuery* zqHistorico = nullptr;

    // The rows Ctrl+C copies, as it copies them.
    QString TextoParaCopiar();

protected:
    void FormShow() override;
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void criarComponentes();
    void alinharComponentes();
    void centralizar();
    void copiar();

    QString m_codigo;
};
