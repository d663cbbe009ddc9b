#pragma once

#include <QPixmap>

// The buttons' and dialogs' pictures, drawn in code so no image files need shipping.
namespace Glyphs {

QPixmap Tick(int size = 24);         // green disc with a white check mark
QPixmap Cross(int size = 24);        // red disc with a white cross
QPixmap Door(int size = 24);         // green door with a red arrow pointing in
QPixmap Exclamation(int size = 64);  // blue disc with a white exclamation mark

} // namespace Glyphs
