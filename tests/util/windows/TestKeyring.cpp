#include "TestKeyring.h"

namespace TestKeyring {

// The Credential Manager is always there; the test's entries are its own to remove.
bool wanted()
{
    return true;
}

bool start(QString*)
{
    return true;
}

void stop()
{
}

// Windows' own store cannot be frozen from here.
bool freeze(bool)
{
    return false;
}

} // namespace TestKeyring
