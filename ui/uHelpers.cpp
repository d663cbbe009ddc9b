#include "uHelpers.h"

#include "TForm.h"

#include <QWidget>

bool VerificaPai(QWidget* Pai)
{
    if (!Pai)
        return true;
    // A window's parent is its owner, not a container: the chain ends at the window.
    QWidget* above = Pai->isWindow() ? nullptr : Pai->parentWidget();
    if (!VerificaPai(above))
        return false;
    return IsControlVisible(Pai) && IsControlEnabled(Pai);
}

void SetFocusEx(QWidget* control)
{
    if (!control)
        return;
    QWidget* parent = control->isWindow() ? nullptr : control->parentWidget();
    if (VerificaPai(parent) && IsControlVisible(control) && IsControlEnabled(control))
        control->setFocus(Qt::OtherFocusReason);
}
