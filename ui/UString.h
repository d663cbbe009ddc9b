#pragma once

#include <QString>

// Turns the accented letters and a few symbols of Portuguese text into plain ASCII letters
// or blanks, one character for one, so the length never changes.
QString TrocaCaracteresEspeciais(const QString& sString);
