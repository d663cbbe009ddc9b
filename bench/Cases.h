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

// A QMYSQL connection named "bench" with the context's settings. With sessionLikeProgram the session
// is set up as the raw peer's and the program's are (no automatic commit, READ COMMITTED, the same
// SQL modes).
QSqlDatabase openQtSql(const CaseContext& context, bool sessionLikeProgram = false);

// Runs ours and the peer alternately (after one unmeasured round each); both return a row
// count, which must agree.
QJsonObject alternate(int runs, const std::function<int()>& ours, const std::function<int()>& peer);
// The statements of Filtrar's one exchange, with the code bound: a rollback, the same SELECT, the
// same last-change read (when auditTable), and the rollback that ends the read.
QList<QByteArray> filterExchange(RawClient& client, const QString& code, bool auditTable);
// The raw peer of Filtrar on a session it keeps (set up like the program's), in Filtrar's one
// exchange, every cell made a QString. Returns the row count.
int rawFilter(RawClient& client, const QString& code);
// The raw peer of Liberar and Bloquear on a session it keeps, in the button's two exchanges: the same
// locking read, then the audit row (when auditTable), the same UPDATE and the COMMIT. Returns the
// licences locked.
int rawRelease(RawClient& client, const QString& code, bool release, bool auditTable);
// Whether the session's database has the audit table, as the raw peer asks once per session.
bool hasAuditTable(RawClient& client);
// Release and block (ours(true/false) runs one change to committed) against the raw peer doing the
// same on a session it keeps ("peer"), each change timed alone and the two taking turns change by
// change, at least 101 of each; and against the mariadb client running only the UPDATE and COMMIT
// ("client", a note: mean per change of a script). Also the licences each change reaches.
QJsonObject releaseAgainstClient(const CaseContext& context, const std::function<void(bool release)>& ours);

} // namespace Cases
