// Renders the release window over the configured database to a PNG, for the README.
#include "Comandos.h"
#include "TfrmHistorico.h"
#include "TApplication.h"
#include "TZQuery.h"
#include "UlstAuxiliar.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QPixmap>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/tarvelo.png");
    const QString codigo = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("11222333");
    TForm1 form;
    Form1 = &form;
    form.Show();
    form.edtCodigo->setText(codigo);
    try {
        form.Filtrar();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    QApplication::processEvents();
    QWidget* shown = &form;
    // "lista": the customer list as ". . ." opens it, searched for the code's text.
    std::unique_ptr<TlstAuxiliar> lista;
    if (argc > 3 && QLatin1String(argv[3]) == QLatin1String("lista")) {
        lista.reset(new TlstAuxiliar(&form, form.ZConnection, false));
        lista->setWindowTitle(QStringLiteral("Lista Auxiliar de Clientes"));
        lista->zrqAuxiliar->SQL().Assign(Comandos::SelecionarClientes());
        lista->zrqAuxiliar->ParamByName(QStringLiteral("Filtro")).SetValue(QStringLiteral("%%"));
        lista->zrqAuxiliar->Open();
        lista->Show();
        QApplication::processEvents();
        shown = lista.get();
    }
    // "historico": the history of the code, as F8 opens it (the database needs the audit table).
    std::unique_ptr<TfrmHistorico> historico;
    if (argc > 3 && QLatin1String(argv[3]) == QLatin1String("historico")) {
        try {
            historico.reset(new TfrmHistorico(&form, form.ZConnection, codigo));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        historico->Show();
        QApplication::processEvents();
        shown = historico.get();
    }
    if (!shown->grab().save(output)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(output));
        return 1;
    }
    Form1 = nullptr;
    return 0;
}
