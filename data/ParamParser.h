#pragma once

#include <QString>
#include <QVector>

// Finds the named parameters (":Name") of a statement. Colons inside quoted strings,
// quoted identifiers and comments are text, and "::" and ":=" are operators, not parameters.
struct ParamOccurrence
{
    int start = 0;  // index of the colon
    int length = 0; // colon and name
    QString name;
};

QVector<ParamOccurrence> FindParams(const QString& sql);
