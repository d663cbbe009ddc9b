#pragma once

#include <QPushButton>

#include <functional>

// A push button with a 24 x 24 glyph. A click, by the mouse, a dialog key or raised from
// code, first sets the window's modal result from the button's own, then runs OnClick.
class TGlyphButton : public QPushButton
{
    Q_OBJECT
public:
    explicit TGlyphButton(QWidget* parent = nullptr);

    int ModalResult = 0;
    std::function<void(QObject* sender)> OnClick;

    void SetHint(const QString& hint) { setToolTip(hint); }
    QString Hint() const { return toolTip(); }
    void SetGlyph(const QPixmap& glyph);
    // Glyph to the right of the caption (the message dialog's buttons) instead of the left.
    void SetGlyphRight(bool right);

public slots:
    // The click raised from code: runs also on a disabled button; its handler decides.
    void Click();
};
