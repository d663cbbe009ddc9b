/*
 * Reads the process's memory figures from Linux's /proc and reduces lists of timings to medians
 * and percentiles. The statistics take their list by value, because they sort it. summarize()
 * joins them into the short form that a report row stores.
 */
#include "Measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The colon check makes the whole field name match, not just its beginning. stoll skips the blanks
// before the figure and stops at the unit after it. -1 stands for an unreadable file or an absent
// field.
long long statusField(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(name);
    while (std::getline(status, line))
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
            return std::stoll(line.substr(length + 1));
    return -1;
}

} // namespace

namespace Measure {

long long residentKb()
{
    return statusField("VmRSS");
}

long long peakKb()
{
    return statusField("VmHWM");
}

bool resetPeak()
{
    // "5" resets the peak resident size to the current one (Linux 4.0 and later).
    std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (!file)
        return false;
    const bool ok = std::fputs("5", file) >= 0;
    return std::fclose(file) == 0 && ok;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    // For 10, 20, 30, 40 and q = 0.9 the position is 0.9 * 3 = 2.7, so the result is 30 + (40 -
    // 30) * 0.7 = 37.
    const double at = std::clamp(q, 0.0, 1.0) * double(values.size() - 1);
    const std::size_t low = std::size_t(at);
    // With q = 1 the position is the last element, and the cap stops the upper neighbour from
    // running past the end.
    const std::size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - double(low));
}

Summary summarize(const std::vector<double>& values)
{
    // median() gives 0 for an empty list, which would read as a measured time, so NAN takes its
    // place here.
    return {values.empty() ? NAN : median(values), percentile(values, 0.1), percentile(values, 0.9),
            int(values.size())};
}

} // namespace Measure
