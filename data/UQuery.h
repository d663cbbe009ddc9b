#pragma once

#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

class TZConnection;

using TParametros = std::vector<std::pair<QString, QVariant>>;

// Runs one statement that returns no rows. Leaves the connection as it found it: when it
// had to connect, it disconnects again, discarding the change unless Commit was asked.
// LinhasAfetadas, when given, receives how many rows the statement changed.
bool SQLExecuta(TZConnection* conection, const QString& sql, bool Commit, const TParametros& Parametros = {},
                quint64* LinhasAfetadas = nullptr);

// The stored value of a configuration pair, or Default when there is none or it is null.
QVariant GetConfig(const QString& grupo, const QString& chave, const QVariant& Default, TZConnection* conection);

// Stores a configuration value, inserting the pair when missing.
void SetConfig(const QString& grupo, const QString& chave, const QVariant& valor, TZConnection* conection,
               bool Commit);

// Group and key are stored upper-cased, ASCII letters only.
QString UpperAscii(const QString& text);
