/*
 * Draws rectangles and text through the painter lent between Begin and End, with colours resolved
 * against the palette given to Begin. Each drawing call goes through painter(), which throws once
 * End has cleared the pointer, while measuring needs only the font.
 */
#include "TCanvas.h"

#include "Exception.h"

#include <QFontMetrics>
#include <QPainter>

void TCanvas::Begin(QPainter* painter, const QPalette& palette)
{
    m_painter = painter;
    m_palette = palette;
}

void TCanvas::End()
{
    m_painter = nullptr;
}

QPainter& TCanvas::painter()
{
    if (!m_painter)
        throw Exception(QStringLiteral("O Canvas não permite desenhar."));
    return *m_painter;
}

void TCanvas::FillRect(const QRect& rect)
{
    painter().fillRect(rect, Resolve(Brush.Color));
}

void TCanvas::drawText(int x, int y, const QString& text)
{
    QPainter& p = painter();
    p.setFont(Font);
    p.setPen(Resolve(Font.Color));
    p.setBackgroundMode(Qt::TransparentMode);
    // QPainter expects the baseline, so the ascent is added to the top edge: y 10 with an ascent
    // of 12 draws at 22.
    p.drawText(QPoint(x, y + QFontMetrics(Font).ascent()), text);
}

void TCanvas::TextOut(int x, int y, const QString& text)
{
    QPainter& p = painter();
    p.save();
    p.setClipping(false);
    drawText(x, y, text);
    p.restore();
}

void TCanvas::TextRect(const QRect& rect, int x, int y, const QString& text)
{
    QPainter& p = painter();
    p.save();
    p.setClipRect(rect, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    drawText(x, y, text);
    p.restore();
}

int TCanvas::TextWidth(const QString& text) const
{
    return QFontMetrics(Font).horizontalAdvance(text);
}

int TCanvas::TextHeight(const QString&) const
{
    return QFontMetrics(Font).height();
}
