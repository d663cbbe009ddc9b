#include "Console.h"
#include "Exception.h"
#include "Settings.h"
#include "Sinais.h"
#include "TApplication.h"
#include "TZConnection.h"
#include "UfrmMensagemTime.h"
#include "Unit1.h"

#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstring>

namespace {

// An installation check starts the installed program with nobody at the screen. With
// TARVELO_START_CHECK set, the program waits until its window is on screen, runs one filter
// (which loads the client library and logs in), says so on standard output and ends: 0 when
// all of that worked, 1 otherwise, with the reason on standard error.
void startCheck(QTimer* timer, int& waited)
{
    const bool exposed = Form1->isVisible() && Form1->windowHandle() && Form1->windowHandle()->isExposed();
    if (!exposed && (waited += timer->interval()) < 10000)
        return;
    timer->stop();
    try {
        if (!exposed)
            throw Exception(QStringLiteral("a janela não apareceu na tela em 10 s"));
        // The first-run dialog would wait for an answer that never comes.
        const QString arquivo = Form1->ZConnection->SettingsFile();
        if (!ConnectionSettings::Exists(arquivo))
            throw Exception(QStringLiteral("nenhum arquivo de configuração: ") + arquivo);
        Form1->Filtrar();
        std::printf("tarvelo: janela \"%s\" aberta (%dx%d) e conectada ao banco \"%s\"\n",
                    qPrintable(Form1->windowTitle()), Form1->width(), Form1->height(),
                    qPrintable(Form1->ZConnection->Settings().database));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvelo: verificação de início falhou: %s\n", qPrintable(exceptionMessage(e)));
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything else: no window, no settings, no client library. What a desk's support or an
    // upgrade script asks to know which version is installed.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        UsarConsoleDoChamador();
        std::printf("Tarvelo %s\n", TARVELO_VERSION);
        std::fflush(stdout);
        return 0;
    }
    IgnorarConexaoFechada();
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
        QTimer check;
        int waited = 0;
        if (qEnvironmentVariableIsSet("TARVELO_START_CHECK")) {
            check.setInterval(20);
            QObject::connect(&check, &QTimer::timeout, [&] { startCheck(&check, waited); });
            check.start();
        }
        status = application.exec();
    } catch (...) {
        status = 1;
    }
    frmMensagemTime = nullptr;
    TApplication::MainForm = nullptr;
    Form1 = nullptr;
    return status;
}
