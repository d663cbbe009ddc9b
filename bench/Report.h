#pragma once

#include <QString>
#include <QStringList>

#include <cmath>
#include <vector>

// One line of the benchmark's table: our figure against a peer's, and the target it has to meet.
struct ReportRow
{
    QString caso;
    QString par;
    double oursMs = NAN;
    double peerMs = NAN;
    double oursMb = NAN;
    double peerMb = NAN;
    QString meta;
    int cumprida = -1; // 1 met, 0 missed, -1 nothing to judge
    QString nota;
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
