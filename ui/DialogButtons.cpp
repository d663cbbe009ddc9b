/*
 * Builds the dialogs' buttons on one common base and turns Enter and Esc into clicks on them, so
 * keyboard and mouse take the same path.
 */
#include "DialogButtons.h"

#include "Glyphs.h"
#include "TForm.h"
#include "TGlyphButton.h"

namespace DialogButtons {

TGlyphButton* Make(QWidget* parent, const char* name, const QString& caption)
{
    auto* button = new TGlyphButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(caption);
    // A minimum only: a layout may still make the button larger.
    button->setMinimumSize(87, 27);
    return button;
}

TGlyphButton* Ok(QWidget* parent)
{
    TGlyphButton* button = Make(parent, "btnOk", QStringLiteral("OK"));
    button->SetGlyph(Glyphs::Tick());
    button->ModalResult = mrOk;
    return button;
}

TGlyphButton* Cancel(QWidget* parent)
{
    TGlyphButton* button = Make(parent, "btnCancelar", QStringLiteral("Cancelar"));
    button->SetGlyph(Glyphs::Cross());
    button->ModalResult = mrCancel;
    return button;
}

void AnswerKeys(int& key, TGlyphButton* ok, TGlyphButton* cancel)
{
    if (key == VK_RETURN) {
        ok->Click();
        // Zero marks the key as consumed; other keys pass through unchanged.
        key = 0;
    } else if (key == VK_ESCAPE) {
        cancel->Click();
        key = 0;
    }
}

} // namespace DialogButtons
