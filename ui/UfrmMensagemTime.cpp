#include "UfrmMensagemTime.h"

#include "TApplication.h"

#include "ErrorBox.h"
#include "Glyphs.h"
#include "TGlyphButton.h"
#include "uHelpers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

TfrmMensagemTime* frmMensagemTime = nullptr;

namespace {

constexpr int kMinOuterWidth = 200;
constexpr int kMinOuterHeight = 140;
constexpr int kButtonWidth = 98;
constexpr int kButtonHeight = 29;

QFrame* newPanel(QWidget* parent, const char* name, int height)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(0, 0, 322, height);
    panel->hide();
    return panel;
}

TGlyphButton* newButton(QFrame* panel, const char* name, const QString& caption, const QString& hint,
                        const QPixmap& glyph, int left)
{
    auto* button = new TGlyphButton(panel);
    button->setObjectName(QLatin1String(name));
    button->setText(caption);
    button->SetHint(hint);
    button->SetGlyph(glyph);
    button->SetGlyphRight(true);
    button->setGeometry(left, 5, kButtonWidth, kButtonHeight);
    return button;
}

QLabel* newPicture(QWidget* parent, const char* name, int left, int top)
{
    auto* picture = new QLabel(parent);
    picture->setObjectName(QLatin1String(name));
    picture->setPixmap(Glyphs::Exclamation(64));
    picture->setGeometry(left, top, 64, 64);
    picture->hide();
    return picture;
}

} // namespace

TfrmMensagemTime::TfrmMensagemTime(QWidget* owner)
    : TForm(owner)
{
    SetComponentName(this, QStringLiteral("frmMensagemTime"));
    // A fixed dialog frame with an empty title bar: no system menu and no close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    // A blank, since an empty title would fall back to the application's name.
    setWindowTitle(QStringLiteral(" "));
    resize(322, 242);

    lMensagem = new QLabel(QStringLiteral("lMensagem"), this);
    lMensagem->setObjectName(QStringLiteral("lMensagem"));
    // The caller's text as it is: no markup, one line per line of the text.
    lMensagem->setTextFormat(Qt::PlainText);
    lMensagem->setWordWrap(false);
    lMensagem->setGeometry(70, 5, 65, 16);

    imgAviso = newPicture(this, "imgAviso", 0, 0);
    imgPergunta = newPicture(this, "imgPergunta", 45, 80);

    panelMensagem = newPanel(this, "panelMensagem", 40);
    BtnSair = newButton(panelMensagem, "BtnSair", QStringLiteral("Sair"), QStringLiteral("Sair"), Glyphs::Door(), 214);
    panelPergunta = newPanel(this, "panelPergunta", 39);
    BtnCancel = newButton(panelPergunta, "BtnCancel", QStringLiteral("Cancelar"), QStringLiteral("Cancelar e Sair"),
                          Glyphs::Cross(), 111);
    BtnOk
        = newButton(panelPergunta, "BtnOk", QStringLiteral("Ok"), QStringLiteral("Salvar e Sair"), Glyphs::Tick(), 214);
    setTabOrder(BtnSair, BtnCancel);
    setTabOrder(BtnCancel, BtnOk);

    BtnSair->OnClick = [this](QObject* sender) { BtnSairClick(sender); };
    BtnCancel->OnClick = [this](QObject* sender) { BtnCancelClick(sender); };
    BtnOk->OnClick = [this](QObject* sender) { BtnOkClick(sender); };

    TimerFechar = new QTimer(this);
    TimerFechar->setObjectName(QStringLiteral("TimerFechar"));
    TimerFechar->setInterval(1000);
    connect(TimerFechar, &QTimer::timeout, this, [this] { Guarded([this] { TimerFecharTimer(); }); });

    placePanels();
    FormCreate();
}

void TfrmMensagemTime::FormCreate()
{
    imgAviso->move(0, 0);
    imgPergunta->move(0, 0);
}

void TfrmMensagemTime::SetMensagem(const QString& Value)
{
    FMensagem = Value;
    lMensagem->setText(Value);
}

void TfrmMensagemTime::SetIntervalo(quint32 Value)
{
    FIntervalo = Value;
}

void TfrmMensagemTime::FormShow()
{
    // Nothing system-wide is claimed against Alt+F4: closeEvent refuses the close request itself.
    lMensagem->move(70, 5);
    lMensagem->adjustSize();

    // The minimum is for the outer size.
    const QSize frame = frameExtent();
    setFixedSize(std::max(lMensagem->width() + 74, kMinOuterWidth - frame.width()),
                 std::max(lMensagem->height() + 50, kMinOuterHeight - frame.height()));

    k = 0;
    if (TimerFechar->isActive()) {
        // A countdown left running by an earlier showing that closed through "Ok" or "Cancelar":
        // its locks must not carry over, or this showing could never be closed.
        TimerFechar->stop();
        BtnSair->setEnabled(true);
        BtnSair->setText(QStringLiteral("Sair"));
        BtnOk->setEnabled(true);
        BtnOk->setText(QStringLiteral("Ok"));
        BtnCancel->setEnabled(true);
    }
    if (FIntervalo != 0) {
        TimerFechar->start();
        if (FTipo == tmAviso)
            BtnSair->setEnabled(false);
        else if (FTipo == tmPergunta)
            BtnOk->setEnabled(false);
        const QString seconds = QString::number(FIntervalo);
        BtnOk->setText(QStringLiteral("Ok (") + seconds + QStringLiteral("s)"));
        BtnSair->setText(QStringLiteral("Sair (") + seconds + QStringLiteral("s)"));
        BtnCancel->setEnabled(!FBloquearTudo);
    }

    const bool aviso = FTipo == tmAviso || FTipo == tmAvisoAutomatico;
    const bool pergunta = FTipo == tmPergunta || FTipo == tmPerguntaAutomatico;
    imgAviso->setVisible(aviso);
    panelMensagem->setVisible(aviso);
    imgPergunta->setVisible(pergunta);
    panelPergunta->setVisible(pergunta);
    placePanels();

    switch (FTipo) {
    case tmPergunta:
        SetFocusEx(BtnCancel);
        break;
    case tmPerguntaAutomatico:
        SetFocusEx(BtnOk);
        break;
    case tmAvisoAutomatico:
        SetFocusEx(BtnSair);
        break;
    default:
        break;
    }

    centreOverMainWindow();
}

void TfrmMensagemTime::TimerFecharTimer()
{
    ++k;
    // The countdown also ends when Intervalo was lowered to k or below (0 included) while it ran:
    // it has nothing left to count, and the captions must never count below zero.
    if (k < FIntervalo) {
        const QString seconds = QString::number(FIntervalo - k);
        BtnSair->setText(QStringLiteral("Sair (") + seconds + QStringLiteral("s)"));
        BtnOk->setText(QStringLiteral("Ok (") + seconds + QStringLiteral("s)"));
        return;
    }

    TimerFechar->stop();
    switch (FTipo) {
    case tmPerguntaAutomatico:
        BtnOkClick(BtnOk);
        break;
    case tmAvisoAutomatico:
        BtnSairClick(BtnSair);
        break;
    default:
        BtnSair->setEnabled(true);
        BtnSair->setText(QStringLiteral("Sair"));
        BtnOk->setEnabled(true);
        BtnOk->setText(QStringLiteral("Ok"));
        BtnCancel->setEnabled(true);
        if (IsControlVisible(panelPergunta))
            SetFocusEx(BtnOk);
        else
            SetFocusEx(BtnSair);
        break;
    }
}

void TfrmMensagemTime::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift)
{
    Q_UNUSED(Shift);
    // Routed to the buttons' clicks, which act only when enabled; the key itself goes on.
    const bool aviso = FTipo == tmAviso || FTipo == tmAvisoAutomatico;
    if (Key == VK_RETURN)
        (aviso ? BtnSair : BtnOk)->Click();
    else if (Key == VK_ESCAPE)
        (aviso ? BtnSair : BtnCancel)->Click();
}

namespace {
bool senderEnabled(QObject* Sender)
{
    auto* control = qobject_cast<QWidget*>(Sender);
    return control && IsControlEnabled(control);
}
} // namespace

void TfrmMensagemTime::BtnOkClick(QObject* Sender)
{
    if (senderEnabled(Sender))
        SetModalResult(mrOk);
}

void TfrmMensagemTime::BtnCancelClick(QObject* Sender)
{
    if (senderEnabled(Sender))
        SetModalResult(mrCancel);
}

void TfrmMensagemTime::BtnSairClick(QObject* Sender)
{
    if (senderEnabled(Sender)) {
        TimerFechar->stop();
        SetModalResult(mrCancel);
    }
}

void TfrmMensagemTime::closeEvent(QCloseEvent* event)
{
    // While shown, the only ways out are the buttons, Enter/Esc and the countdown.
    if (isVisible()) {
        event->ignore();
        return;
    }
    TForm::closeEvent(event);
}

void TfrmMensagemTime::resizeEvent(QResizeEvent* event)
{
    TForm::resizeEvent(event);
    placePanels();
}

void TfrmMensagemTime::placePanels()
{
    // Both panels sit at the bottom, panelPergunta the lower; a hidden one takes no room.
    const int w = width();
    int bottom = height();
    if (IsControlVisible(panelPergunta))
        bottom -= panelPergunta->height();
    panelPergunta->setGeometry(0, height() - panelPergunta->height(), w, panelPergunta->height());
    panelMensagem->setGeometry(0, bottom - panelMensagem->height(), w, panelMensagem->height());
    // Anchored top and right.
    BtnSair->move(w - 10 - kButtonWidth, 5);
    BtnOk->move(w - 10 - kButtonWidth, 5);
    BtnCancel->move(w - 113 - kButtonWidth, 5);
}

QSize TfrmMensagemTime::frameExtent()
{
    // Some platforms describe the frame only while the window is on screen: what an earlier
    // showing saw counts too, and before the first one the frame counts as none.
    if (!windowHandle())
        create();
    QSize frame = frameGeometry().size() - size();
    if (QWindow* window = windowHandle()) {
        const QMargins margins = window->frameMargins();
        frame = frame.expandedTo(QSize(margins.left() + margins.right(), margins.top() + margins.bottom()));
    }
    return frame.expandedTo(QSize(0, 0));
}

QWidget* TfrmMensagemTime::mainWindow() const
{
    if (parentWidget())
        return parentWidget()->window();
    if (TApplication::MainForm && TApplication::MainForm->isVisible())
        return TApplication::MainForm;
    // The shared instance has no owner: the window the user works in, or the only one on screen
    // (right after another modal window closed, activation may still be on its way).
    QWidget* active = QApplication::activeWindow();
    if (active && active != this)
        return active;
    QWidget* only = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (widget == this || !widget->isVisible() || (type != Qt::Window && type != Qt::Dialog))
            continue;
        if (only)
            return nullptr;
        only = widget;
    }
    return only;
}

void TfrmMensagemTime::centreOverMainWindow()
{
    QWidget* main = mainWindow();
    const QSize outer = size() + frameExtent();
    QScreen* screen = main ? main->screen() : QGuiApplication::primaryScreen();
    const QRect over = main ? main->frameGeometry() : (screen ? screen->availableGeometry() : QRect());
    if (over.isNull())
        return;
    QPoint topLeft(over.x() + (over.width() - outer.width()) / 2, over.y() + (over.height() - outer.height()) / 2);
    if (screen) {
        // Kept on the desktop even when the main window is partly off it.
        const QRect desk = screen->availableGeometry();
        topLeft.setX(std::max(desk.left(), std::min(topLeft.x(), desk.right() + 1 - outer.width())));
        topLeft.setY(std::max(desk.top(), std::min(topLeft.y(), desk.bottom() + 1 - outer.height())));
    }
    move(topLeft);
}
