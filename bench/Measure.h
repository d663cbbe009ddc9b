#pragma once

#include <chrono>
#include <vector>

// Wall-clock and memory readings for the benchmark's cases.
namespace Measure {

// Resident memory now and its peak since start (or since the last resetPeak), in KiB.
long long residentKb();
long long peakKb();
// Makes the peak start again from the current resident size, so a case's peak is its own.
// False when the kernel refuses; the peak then includes whatever came before.
bool resetPeak();

double median(std::vector<double> values);
// The value below which a share q (0 to 1) of the values lie, interpolated between neighbours.
double percentile(std::vector<double> values, double q);

// A row's runs in short: the median, and the 10th and 90th percentiles as its spread.
struct Summary
{
    double median;
    double p10;
    double p90;
    int runs;
};
Summary summarize(const std::vector<double>& values);

class Stopwatch
{
public:
    Stopwatch() { restart(); }
    void restart() { m_start = std::chrono::steady_clock::now(); }
    double ms() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

} // namespace Measure
