#pragma once

#include <QVariant>

// Compares a stored value with Boolean true the way a Variant comparison does:
// Booleans as they are, numbers when not zero, texts (also in a binary column) "true"/"verdadeiro" or a
// non-zero number.
// Values that cannot be read as a Boolean never equal true.
bool VarEqualsTrue(const QVariant& value);
