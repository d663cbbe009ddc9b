#pragma once

#include "TForm.h"

#include <QString>
#include <QtGlobal>

class QFrame;
class QLabel;
class QTimer;
class TGlyphButton;

// The kind of message: a notice ("Sair") or a question ("Cancelar" / "Ok"), each either
// waiting for the user or answering by itself when its countdown ends.
enum TTipoMensagem : quint8 {
    tmAviso = 0,
    tmPergunta = 1,
    tmPerguntaAutomatico = 2,
    tmAvisoAutomatico = 3,
};

// The modal message window of the shared code: one message beside a picture, with an optional
// countdown in whole seconds shown on the buttons, during which buttons may be locked.
// Its only ways out are its buttons, Enter/Esc and the end of the countdown: the window
// manager's close request (Alt+F4 and the like) is refused while it is shown.
// Shown modally, it returns mrOk for "Ok" and mrCancel for "Cancelar" and "Sair".
class TfrmMensagemTime : public TForm
{
    Q_OBJECT
public:
    explicit TfrmMensagemTime(QWidget* owner = nullptr);

    TTipoMensagem Tipo() const { return FTipo; }
    void SetTipo(TTipoMensagem value) { FTipo = value; }
    QString Mensagem() const { return FMensagem; }
    void SetMensagem(const QString& Value);
    quint32 Intervalo() const { return FIntervalo; }
    void SetIntervalo(quint32 Value);
    bool BloquearTudo() const { return FBloquearTudo; }
    void SetBloquearTudo(bool value) { FBloquearTudo = value; }

    QLabel* lMensagem = nullptr;
    QLabel* imgAviso = nullptr;
    QLabel* imgPergunta = nullptr;
    QFrame* panelMensagem = nullptr;
    TGlyphButton* BtnSair = nullptr;
    QFrame* panelPergunta = nullptr;
    TGlyphButton* BtnCancel = nullptr;
    TGlyphButton* BtnOk = nullptr;
    QTimer* TimerFechar = nullptr;

    void TimerFecharTimer();
    void BtnOkClick(QObject* Sender);
    void BtnCancelClick(QObject* Sender);
    void BtnSairClick(QObject* Sender);

protected:
    void FormCreate();
    void FormShow() override;
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) override;

    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePanels();
    QSize frameExtent();
    QWidget* mainWindow() const;
    void centreOverMainWindow();

    quint32 FIntervalo = 0;
    quint32 k = 0;
    QString FMensagem;
    TTipoMensagem FTipo = tmAviso;
    bool FBloquearTudo = false;
};

// The shared instance, created hidden at start-up and owned by the application.
extern TfrmMensagemTime* frmMensagemTime;
