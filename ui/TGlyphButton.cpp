/*
 * Qt's clicked signal and TForm's Enter handling both end in Click(), which TForm invokes by its
 * slot name.
 */
#include "TGlyphButton.h"

#include "ErrorBox.h"
#include "TForm.h"


TGlyphButton::TGlyphButton(QWidget* parent)
    : QPushButton(parent)
{
    setAutoDefault(false);
    setDefault(false);
    setIconSize(QSize(24, 24));
    connect(this, &QPushButton::clicked, this, [this] { Guarded([this] { Click(); }); });
}

void TGlyphButton::SetGlyph(const QPixmap& glyph)
{
    setIcon(QIcon(glyph));
}

void TGlyphButton::SetGlyphRight(bool right)
{
    setLayoutDirection(right ? Qt::RightToLeft : Qt::LeftToRight);
}

void TGlyphButton::Click()
{
    // SetModalResult only queues the closing check, so OnClick below still runs before the window
    // can close.
    if (ModalResult != 0) {
        if (auto* form = qobject_cast<TForm*>(window()))
            form->SetModalResult(ModalResult);
    }
    if (OnClick)
        OnClick(this);
}
