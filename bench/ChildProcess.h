#pragma once

#include "Cases.h"

#include <QJsonObject>
#include <QStringList>

#include <functional>

// The benchmark runs each measurement in a child process of its own (so a peak resident
// size belongs to one case) and reads its result back as one line of JSON.
namespace ChildProcess {

// In a child: reads "--child NAME --config INI --database DB --runs R --arg k=v ...", runs the
// case and prints its result. Returns the exit code.
int main(const QStringList& arguments, const std::function<QJsonObject(const QString&, const CaseContext&)>& run);

// In the driver: starts program with the case and returns its result; throws when it fails.
QJsonObject run(const QString& program, const QString& name, const QString& configFile, const QString& database,
                int runs, const QStringList& args = {}, const QStringList& environment = {});

} // namespace ChildProcess
