/*
 * Runs one benchmark case in a separate process and carries its result back over standard output.
 * The driver's run passes the case's name and options as pairs of flag and value; the child's main
 * parses them, loads the settings, calls the case and prints one marked line of compact JSON. Once
 * the child has exited, run looks for that line. A failed case shows as a nonzero exit code, which
 * run turns into an exception.
 */
#include "ChildProcess.h"

#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {
// Tells the result from anything else printed on standard output; run takes the first line that
// starts with it.
const QByteArray kMarker = "BENCH-RESULT ";
}

namespace ChildProcess {

int main(const QStringList& arguments, const std::function<QJsonObject(const QString&, const CaseContext&)>& run)
{
    QString name, config, database;
    CaseContext context;
    // Arguments come in pairs after the program name, so an unknown flag is skipped together with
    // its value. --arg is split at the first '=' only: k=a=b gives key k and value a=b. A run
    // count that is not a number parses as 0 and becomes 1.
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& key = arguments[i];
        const QString& value = arguments[i + 1];
        if (key == QLatin1String("--child"))
            name = value;
        else if (key == QLatin1String("--config"))
            config = value;
        else if (key == QLatin1String("--database"))
            database = value;
        else if (key == QLatin1String("--runs"))
            context.runs = std::max(1, value.toInt());
        else if (key == QLatin1String("--arg"))
            context.args.insert(value.section(QLatin1Char('='), 0, 0), value.section(QLatin1Char('='), 1));
    }
    try {
        context.settings = Cases::settingsFor(config, database);
        const QJsonObject result = run(name, context);
        const QByteArray line = kMarker + QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caso %s: %s\n", qPrintable(name), e.what());
    } catch (...) {
        std::fprintf(stderr, "caso %s: erro desconhecido\n", qPrintable(name));
    }
    return 1;
}

QJsonObject run(const QString& program, const QString& name, const QString& configFile, const QString& database,
                int runs, const QStringList& args, const QStringList& environment)
{
    QStringList arguments = {QStringLiteral("--child"),    name,     QStringLiteral("--config"), configFile,
                             QStringLiteral("--database"), database, QStringLiteral("--runs"),   QString::number(runs)};
    for (const QString& arg : args)
        arguments << QStringLiteral("--arg") << arg;
    QProcess process;
    // The child's error text goes straight to the driver's standard error, while standard output
    // stays captured for the marker search.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!environment.isEmpty()) {
        // setProcessEnvironment replaces the whole set, so the pairs are added to a copy of the
        // inherited one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& pair : environment)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(env);
    }
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        throw std::runtime_error(("não foi possível iniciar " + program).toStdString());
    process.waitForFinished(-1);
    const QByteArray output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(("o caso " + name + " falhou").toStdString());
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith(kMarker))
            return QJsonDocument::fromJson(line.mid(kMarker.size())).object();
    throw std::runtime_error(("o caso " + name + " não deu resultado").toStdString());
}

} // namespace ChildProcess
