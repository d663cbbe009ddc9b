#pragma once

#include "Settings.h"

class TZConnection;

#include <QString>
#include <QVariant>

// A private database for one test program (t_<program>), so parallel tests never see
// each other's rows. Everything goes through the real throwaway server.
namespace TestDb {

// Settings of the throwaway server (TARVELO_CONFIG) pointed at this program's database.
ConnectionSettings settings();
QString databaseName();
// Drops and recreates the database from db/schema.sql, and db/demo.sql when asked.
void create(bool demo = false);
// Writes a private INI for the test database and points TARVELO_CONFIG at it.
QString writeIni(const QString& extraLines = QString());
// A second session, committing each statement: what other operators see.
void exec(const QString& sql);
QVariant scalar(const QString& sql);
QList<QStringList> rows(const QString& sql);
// Runs a SQL file's statements (split at ';' ending a line).
void runFile(const QString& path);

// The same on any server (a test's private one): a committing session, rows as text,
// one statement or a SQL file on an open session.
void exec(const ConnectionSettings& settings, const QString& sql);
QList<QStringList> rows(const ConnectionSettings& settings, const QString& sql);
void execOn(TZConnection& connection, const QString& sql);
void runFileOn(TZConnection& connection, const QString& path);

} // namespace TestDb
