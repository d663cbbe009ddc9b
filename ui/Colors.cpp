/*
 * Turns the forms' colour numbers into Qt colours. A number whose top byte is 0xFF is looked up in
 * a palette by its low byte; any other is split into its channels.
 */
#include "Colors.h"

#include <QGuiApplication>

bool IsSystemColor(TColor color)
{
    return (color & 0xFF000000u) == 0xFF000000u;
}

QColor ColorToQColor(TColor color, const QPalette& palette)
{
    // Red is in the lowest byte: 0x000080FF gives red 255, green 128, blue 0.
    if (!IsSystemColor(color))
        return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
    switch (color & 0xFF) {
    case 0x05: // window background
        // The Active group is named outright, so the colour does not change when the window loses
        // focus.
        return palette.color(QPalette::Active, QPalette::Base);
    case 0x08: // window text
        return palette.color(QPalette::Active, QPalette::Text);
    case 0x0D:
        return palette.color(QPalette::Active, QPalette::Highlight);
    case 0x0E:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    case 0x0F: // button face
        return palette.color(QPalette::Active, QPalette::Button);
    case 0x11: // disabled text
        return palette.color(QPalette::Disabled, QPalette::Text);
    case 0x12: // button text
        return palette.color(QPalette::Active, QPalette::ButtonText);
    case 0x17:
        return palette.color(QPalette::Active, QPalette::ToolTipText);
    case 0x18: // tooltip background
        return palette.color(QPalette::Active, QPalette::ToolTipBase);
    case 0x1C:
        // No palette role matches an inactive caption's gradient; use the classic desktop value.
        return QColor(0xD7, 0xE4, 0xF2);
    default:
        // System numbers without a case of their own get the window's background.
        return palette.color(QPalette::Active, QPalette::Window);
    }
}

QColor ColorToQColor(TColor color)
{
    return ColorToQColor(color, QGuiApplication::palette());
}
