#pragma once

// What the application shows while the program waits for the database (the window's wait cursor).
// The application sets it once; the data layer knows it by this interface alone.
class BusyIndicator
{
public:
    virtual ~BusyIndicator() = default;
    // busy: the first of nested blocking calls on the calling thread begins; false: the last ends.
    virtual void Busy(bool busy) = 0;
};

// Marks the span of one blocking database call, on the calling thread.
class BusyScope
{
public:
    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    // The application's indicator (none: nothing is shown). Not owned.
    static void SetIndicator(BusyIndicator* indicator);
};
