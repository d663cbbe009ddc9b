#pragma once

#include <QString>

class QWidget;
class TGlyphButton;

// The buttons of the program's small dialogs and the keys that answer them, so that every dialog
// looks and answers alike: "OK" and "Cancelar" with their glyphs and modal results, Enter and Esc.
namespace DialogButtons {

// A dialog's button at the common size, named (its objectName) and captioned.
TGlyphButton* Make(QWidget* parent, const char* name, const QString& caption);
// "OK" (btnOk, mrOk) and "Cancelar" (btnCancelar, mrCancel).
TGlyphButton* Ok(QWidget* parent);
TGlyphButton* Cancel(QWidget* parent);
// For FormKeyDown: Enter clicks ok and Esc clicks cancel, consuming the key.
void AnswerKeys(int& key, TGlyphButton* ok, TGlyphButton* cancel);

} // namespace DialogButtons
