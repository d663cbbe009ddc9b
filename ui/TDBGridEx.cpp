/*
 * Paints each data cell a second time over the base grid's output, taking the stripe from the
 * record number its dataset reports at that moment.
 */
#include "TDBGridEx.h"

#include "TField.h"
#include "TZQuery.h"

TDBGridEx::TDBGridEx(QWidget* owner)
    : TDBGrid(owner)
    , FCorZebrado(clInfoBk)
{
}

void TDBGridEx::DrawDataCell(const QRect& rect, TField* field, TGridDrawState state)
{
    TDBGrid::DrawDataCell(rect, field, state);
    // Whatever goes wrong from here on costs only this cell's look, never the rest of the grid.
    try {
        if (!field || !field->DataSet())
            return;
        const int recNo = field->DataSet()->RecNo();
        const bool selected = state.testFlag(gdSelected);
        TCanvas& canvas = *Canvas();
        // A selected cell keeps the brush as the base call left it. Otherwise the lowest bit
        // decides: record 7 gives 1 and FCorZebrado, record 8 gives 0 and Color().
        if (!selected)
            canvas.Brush.Color = (recNo & 1) ? FCorZebrado : Color();
        canvas.Font.Color = clBtnText;
        canvas.FillRect(rect);
        canvas.TextOut(rect.left() + 2, rect.top() + 2, field->Text());
        if (field->IsMemoField()) {
            if (!selected)
                canvas.FillRect(rect);
            canvas.TextRect(rect, rect.left() + 2, rect.top() + 2, field->AsString());
        }
    } catch (...) {
    }
}
