/*
 * Paints each picture on a transparent square, with nearly all measures given as fractions of its
 * side so that it scales to any size. Tick, Cross and Exclamation start from the shared disc,
 * which leaves its pen, brush and antialiasing set on the painter for the strokes that follow.
 */
#include "Glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QPixmap canvas(int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void disc(QPainter& p, int size, const QColor& fill)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(fill.darker(130), size / 24.0));
    p.setBrush(fill);
    // The margin leaves room for the outline: at 24 pixels it is 2, giving a disc 20 wide with a 1
    // pixel edge.
    const qreal m = size / 12.0;
    p.drawEllipse(QRectF(m, m, size - 2 * m, size - 2 * m));
}

} // namespace

namespace Glyphs {

QPixmap Tick(int size)
{
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    disc(p, size, QColor(0x2E, 0xA0, 0x3C));
    QPen pen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // drawPath would otherwise fill the open check mark with the disc's brush.
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    // At 24 pixels the stroke runs from about (6.7, 12.5) down to (10.6, 16.3) and up to (17.5,
    // 8.2).
    path.moveTo(size * 0.28, size * 0.52);
    path.lineTo(size * 0.44, size * 0.68);
    path.lineTo(size * 0.73, size * 0.34);
    p.drawPath(path);
    return pixmap;
}

QPixmap Cross(int size)
{
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    disc(p, size, QColor(0xD3, 0x2F, 0x2F));
    p.setPen(QPen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(size * 0.34, size * 0.34), QPointF(size * 0.66, size * 0.66));
    p.drawLine(QPointF(size * 0.66, size * 0.34), QPointF(size * 0.34, size * 0.66));
    return pixmap;
}

QPixmap Door(int size)
{
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x1B, 0x5E, 0x20), 1));
    p.setBrush(QColor(0x43, 0xA0, 0x47));
    p.drawRect(QRectF(size * 0.45, size * 0.1, size * 0.45, size * 0.8));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(size * 0.55, size * 0.5), size / 24.0, size / 24.0);
    p.setPen(QPen(QColor(0xD3, 0x2F, 0x2F), size / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The shaft and both barbs meet at 0.42, just short of the door's left edge at 0.45.
    p.drawLine(QPointF(size * 0.08, size * 0.5), QPointF(size * 0.42, size * 0.5));
    p.drawLine(QPointF(size * 0.3, size * 0.38), QPointF(size * 0.42, size * 0.5));
    p.drawLine(QPointF(size * 0.3, size * 0.62), QPointF(size * 0.42, size * 0.5));
    return pixmap;
}

QPixmap Exclamation(int size)
{
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    disc(p, size, QColor(0x1E, 0x63, 0xC8));
    // Drops the disc's blue outline pen, which would also edge the white bar and dot.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(size * 0.44, size * 0.2, size * 0.12, size * 0.42), size * 0.05, size * 0.05);
    p.drawEllipse(QPointF(size * 0.5, size * 0.76), size * 0.07, size * 0.07);
    return pixmap;
}

} // namespace Glyphs
