#pragma once

#include <QFont>

// The forms are laid out for Tahoma at 13 px. Where the desktop has no Tahoma, the
// metric-compatible one that Wine ships is registered so captions still fit.
void RegisterTahoma();
QFont TahomaFont(int pixelSize = 13, bool bold = false);
