#pragma once

#include <QString>

// The identifier of the user signed in; nothing in this program assigns it.
extern QString IdUsu;
