#pragma once

#include "Colors.h"

#include <QFont>
#include <QPalette>
#include <QRect>
#include <QString>

class QPainter;

// The drawing surface handed to cell-drawing code: a brush and a font whose colours are TColors,
// over the painter of the paint pass in progress. Outside a paint pass every drawing call fails.
class TCanvas
{
public:
    struct TBrush
    {
        TColor Color = clWindow;
    };
    struct TFont : QFont
    {
        TColor Color = clWindowText;
        // Takes the face, size and style of a QFont and keeps the colour.
        TFont& operator=(const QFont& font)
        {
            QFont::operator=(font);
            return *this;
        }
    };

    TBrush Brush;
    TFont Font;

    // The palette resolves system colours, as the widget being painted sees them.
    void Begin(QPainter* painter, const QPalette& palette);
    void End();
    bool Drawing() const { return m_painter != nullptr; }

    void FillRect(const QRect& rect);
    // Text whose top-left corner is at (x, y), not clipped to any cell.
    void TextOut(int x, int y, const QString& text);
    // Text whose top-left corner is at (x, y), cut at the edges of rect.
    void TextRect(const QRect& rect, int x, int y, const QString& text);
    int TextWidth(const QString& text) const;
    int TextHeight(const QString& text) const;

    QColor Resolve(TColor color) const { return ColorToQColor(color, m_palette); }

private:
    QPainter& painter();
    void drawText(int x, int y, const QString& text);

    QPainter* m_painter = nullptr;
    QPalette m_palette;
};
