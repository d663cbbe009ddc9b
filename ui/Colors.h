#pragma once

#include <QColor>
#include <QPalette>
#include <cstdint>

// Colours in the Windows encoding the program's forms use: 0x00BBGGRR for an RGB colour,
// 0xFF0000nn for the desktop's system colour number nn, resolved through the palette.
using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clNavy = 0x800000;

constexpr TColor clBtnFace = 0xFF00000F;
constexpr TColor clWindow = 0xFF000005;
constexpr TColor clWindowText = 0xFF000008;
constexpr TColor clInfoBk = 0xFF000018;
constexpr TColor clInfoText = 0xFF000017;
constexpr TColor clBtnText = 0xFF000012;
constexpr TColor clGrayText = 0xFF000011;
constexpr TColor clHighlight = 0xFF00000D;
constexpr TColor clHighlightText = 0xFF00000E;
constexpr TColor clGradientInactiveCaption = 0xFF00001C;

constexpr TColor RGBColor(int r, int g, int b)
{
    return TColor(r & 0xFF) | (TColor(g & 0xFF) << 8) | (TColor(b & 0xFF) << 16);
}

bool IsSystemColor(TColor color);
// Resolves a colour; system colours come from the given palette (the application's by default).
QColor ColorToQColor(TColor color, const QPalette& palette);
QColor ColorToQColor(TColor color);
