#pragma once

class QWidget;

// Gives the focus to a control only when it and all its parents are visible and enabled,
// and otherwise does nothing, so focusing a hidden or disabled control can never fail.
void SetFocusEx(QWidget* control);

// The parent check of SetFocusEx, decided from the topmost parent down.
bool VerificaPai(QWidget* Pai);
