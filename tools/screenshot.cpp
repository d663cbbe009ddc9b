// Renders the release window over the configured database to a PNG, for the README.
#include "TApplication.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QPixmap>

#include <cstdio>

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
    if (!form.grab().save(output)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(output));
        return 1;
    }
    Form1 = nullptr;
    return 0;
}
