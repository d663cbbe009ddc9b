#include "TApplication.h"
#include "UfrmMensagemTime.h"
#include "Unit1.h"

#include <csignal>

int main(int argc, char* argv[])
{
    // A server that goes away must surface as an error, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    TApplication application(argc, argv);
    TForm1 form;
    Form1 = &form;
    TApplication::MainForm = Form1;
    // Declared after the release window, so it goes first, as it was created last.
    TfrmMensagemTime mensagem(nullptr);
    frmMensagemTime = &mensagem;
    // Closing the release window ends the program, whatever else is open.
    frmMensagemTime->setAttribute(Qt::WA_QuitOnClose, false);
    int status = 0;
    try {
        Form1->Show();
        status = application.exec();
    } catch (...) {
        status = 1;
    }
    frmMensagemTime = nullptr;
    TApplication::MainForm = nullptr;
    Form1 = nullptr;
    return status;
}
