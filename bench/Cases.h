#pragma once

#include "Settings.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <vector>

class RawClient;

// What a child process of the benchmark is told: where the data is and how often to repeat.
struct CaseContext
{
    ConnectionSettings settings; // database already set to the seeded one
    int runs = 3;
    QHash<QString, QString> args; // case-specific (--arg key=value)

    QString arg(const QString& key, const QString& fallback = QString()) const { return args.value(key, fallback); }
};

// The cases that need only the data layer and the peers. Each returns the measurements as
// JSON ("ms": one entry per run; "idleKb"/"peakKb" when memory is measured; more by case).
namespace Cases {

bool has(const QString& name);
QJsonObject run(const QString& name, const CaseContext& context);

// A run's measurements as the JSON array a case returns.
QJsonArray toJson(const std::vector<double>& values);

// Settings of the INI, pointed at database.
ConnectionSettings settingsFor(const QString& iniFile, const QString& database);
// A MySQL option file for the mariadb command-line client (mode 0600), so the password
// never appears on a command line. The caller removes it.
QString writeClientOptions(const ConnectionSettings& settings);
// The mariadb client (options from that file, --batch, then the arguments) running a script: the
// whole process, connection included, in milliseconds.
double clientMs(const QString& optionsFile, const QStringList& arguments, const QByteArray& script);

// A QMYSQL connection named "bench" with the context's settings.
QSqlDatabase openQtSql(const CaseContext& context);

// Runs ours and the peer alternately (after one unmeasured round each); both return a row
// count, which must agree.
QJsonObject alternate(int runs, const std::function<int()>& ours, const std::function<int()>& peer);
// The raw peer of Filtrar on a session it keeps (set up like the program's): a rollback, the same
// SELECT with every cell made a QString, the same last-change read. Returns the row count.
int rawFilter(RawClient& client, const QString& code);
// Filtrar's reading of the code's last change in the audit table, on the peer's session.
void rawLastChange(RawClient& client, const QString& code);
// Release and block (ours(true/false) runs one update and its commit) against the mariadb client
// running the same statements; mean per statement, and the licences each statement reaches.
QJsonObject releaseAgainstClient(const CaseContext& context, const std::function<void(bool release)>& ours);

} // namespace Cases
