#pragma once

#include <QString>
#include <QStringList>

#include <cmath>
#include <vector>

namespace Measure {
struct Summary;
}

// One line of the benchmark's table: our figure against a peer's, and the target it has to meet.
struct ReportRow
{
    QString caso;
    QString par;
    double oursMs = NAN;
    double peerMs = NAN;
    // The spread of the runs behind each median (10th to 90th percentile) and how many there were.
    double oursP10 = NAN;
    double oursP90 = NAN;
    double peerP10 = NAN;
    double peerP90 = NAN;
    int oursRuns = 0;
    int peerRuns = 0;
    double oursMb = NAN;
    double peerMb = NAN;
    QString meta;
    int cumprida = -1; // 1 met, 0 missed, -1 nothing to judge
    QString nota;

    // Median, spread and count of each side's runs.
    void setOurs(const std::vector<double>& runs);
    void setPeer(const std::vector<double>& runs);
    void setOurs(const Measure::Summary& summary);
    void setPeer(const Measure::Summary& summary);
};

class Report
{
public:
    QStringList header; // machine, data and settings, printed above the table
    std::vector<ReportRow> rows;
    QStringList appendix; // server plans and remarks, printed below

    QString text() const;
    QString csv() const;
    QString markdown() const;
    // Writes results.csv and results.md (and a copy stamped with the time) into dir.
    QStringList write(const QString& dir) const;
};
