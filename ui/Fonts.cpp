/*
 * Makes Tahoma available from Wine's font files when the desktop lacks it, and builds fonts that
 * ask for it by name.
 */
#include "Fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

void RegisterTahoma()
{
    // The font database needs a GUI application, so a console program or a call before the
    // application exists does nothing.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        return;
    for (const char* path : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf",
                             "/usr/share/fonts/truetype/wine/tahoma.ttf"}) {
        if (QFile::exists(QLatin1String(path)))
            QFontDatabase::addApplicationFont(QLatin1String(path));
    }
}

QFont TahomaFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    // Steers Qt to another sans serif face if Tahoma is still missing.
    font.setStyleHint(QFont::SansSerif);
    return font;
}
