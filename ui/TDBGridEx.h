#pragma once

#include "TDBGrid.h"

// The striped grid: paints every data cell itself, odd record numbers in CorZebrado and even ones
// in the grid's Color, all text in the button-text colour.
class TDBGridEx : public TDBGrid
{
    Q_OBJECT
    Q_PROPERTY(uint CorZebrado READ CorZebrado WRITE SetCorZebrado)
public:
    explicit TDBGridEx(QWidget* owner = nullptr);

    // Takes effect at the next painting; setting it does not repaint.
    TColor CorZebrado() const { return FCorZebrado; }
    void SetCorZebrado(TColor color) { FCorZebrado = color; }

protected:
    void DrawDataCell(const QRect& rect, TField* field, TGridDrawState state) override;

private:
    TColor FCorZebrado;
};
