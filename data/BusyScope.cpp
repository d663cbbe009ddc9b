#include "BusyScope.h"

#include <atomic>

namespace {
std::atomic<BusyIndicator*> indicator{nullptr};
// Per thread: only the GUI thread's calls show the wait cursor, and other threads (tests, the
// benchmark, a settling of a stalled write) must not disturb its count.
thread_local int busyDepth = 0;
} // namespace

void BusyScope::SetIndicator(BusyIndicator* shown)
{
    indicator = shown;
}

BusyScope::BusyScope()
{
    if (busyDepth++ == 0)
        if (BusyIndicator* shown = indicator.load())
            shown->Busy(true);
}

BusyScope::~BusyScope()
{
    if (--busyDepth == 0)
        if (BusyIndicator* shown = indicator.load())
            shown->Busy(false);
}
