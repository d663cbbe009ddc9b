#pragma once

#include "TForm.h"

#include <QStringList>

#include <optional>

class QComboBox;
class QLabel;
class TGlyphButton;

// Asks why the operator releases or blocks a customer's updates, when the settings ask for a reason
// (motivo): a text to type, or one of the operator's recent reasons to pick. Enter confirms, Esc
// cancels the change before anything is written.
class TfrmMotivo : public TForm
{
    Q_OBJECT
public:
    TfrmMotivo(QWidget* owner, bool liberar, const QString& codigo, const QStringList& recentes, bool obrigatorio);

    // The reason given (blanks around it dropped; empty for none), or nothing when the operator
    // cancelled.
    static std::optional<QString> Pedir(QWidget* owner, bool liberar, const QString& codigo,
                                        const QStringList& recentes, bool obrigatorio);

    QLabel* lPergunta = nullptr;
    QComboBox* cbMotivo = nullptr;
    QLabel* lAviso = nullptr;
    TGlyphButton* btnOk = nullptr;
    TGlyphButton* btnCancelar = nullptr;

    QString Motivo() const;

protected:
    void FormShow() override;
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) override;
    void FormCloseQuery(bool& CanClose) override;

private:
    void avisar(const QString& texto);

    bool m_obrigatorio = false;
};
