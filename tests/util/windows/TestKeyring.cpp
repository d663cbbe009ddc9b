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

} // namespace TestKeyring
