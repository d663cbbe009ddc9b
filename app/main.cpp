#include "TApplication.h"
#include "UfrmMensagemTime.h"
#include "Unit1.h"

#include <csignal>

int main(int argc, char* argv[])
{
    // A server that goes away must surface as an error, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    TApplication application(argc, argv);
    Form1 = new TForm1;
    TApplication::MainForm = Form1;
    frmMensagemTime = new TfrmMensagemTime(nullptr);
    // Closing the release window ends the program, whatever else is open.
    frmMensagemTime->setAttribute(Qt::WA_QuitOnClose, false);
    int status = 0;
    try {
        Form1->Show();
        status = application.exec();
    } catch (...) {
        status = 1;
    }
    delete frmMensagemTime;
    frmMensagemTime = nullptr;
    delete Form1;
    Form1 = nullptr;
    return status;
}
