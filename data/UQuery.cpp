#include "UQuery.h"

#include "Exception.h"
#include "TZConnection.h"
#include "TZQuery.h"

#include <memory>

QString UpperAscii(const QString& text)
{
    QString upper = text;
    for (QChar& c : upper)
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - 32);
    return upper;
}

bool SQLExecuta(TZConnection* conection, const QString& sql, bool Commit, const TParametros& Parametros,
                quint64* LinhasAfetadas)
{
    const bool wasConnected = conection->Connected();
    if (!wasConnected)
        conection->Connect();
    try {
        auto query = std::make_unique<TZQuery>();
        query->SetConnection(conection);
        query->SQL().SetText(sql);
        for (const auto& [name, value] : Parametros)
            query->ParamByName(name).SetValue(value);
        const quint64 changed = query->ExecSQL();
        if (LinhasAfetadas)
            *LinhasAfetadas = changed;
        if (Commit)
            conection->Commit();
    } catch (...) {
        // Asked to commit, a failed statement leaves nothing open behind it: no half-done work
        // for a later commit, no lock held until then.
        if (Commit)
            conection->RollbackQuietly();
        if (!wasConnected)
            conection->Disconnect();
        throw;
    }
    if (!wasConnected)
        conection->Disconnect();
    return true;
}

namespace {

// Group and key travel as bound values: doubling quotes alone is not enough under the
// server's default backslash escapes.
// The server finds the candidates with both sides upper-cased, so a row written as 'Concultas'
// by another program is among them whatever the columns' collation: a case-blind one, or a
// binary one (utf8mb4_bin) that some DBAs choose. The pair is then matched exactly as the
// program stores it, only "a" to "z" folded, so "CHAVEé" and "CHAVEÉ", which the server's
// upper-casing takes for one, stay two keys. The table holds a few rows per dialog and user:
// reading it without the index costs nothing that counts.
// Leaves the query on the pair's first row; false when no row holds the pair.
bool openConfig(TZQuery& query, const QString& grupo, const QString& chave, TZConnection* conection)
{
    const QString upperGrupo = UpperAscii(grupo);
    const QString upperChave = UpperAscii(chave);
    query.SetConnection(conection);
    query.SQL().Add(QStringLiteral("SELECT * FROM configuracoes"));
    query.SQL().Add(QStringLiteral("WHERE UPPER(grupo) = UPPER(:grupo)"));
    query.SQL().Add(QStringLiteral("  AND UPPER(chave) = UPPER(:chave)"));
    query.ParamByName(QStringLiteral("grupo")).SetValue(upperGrupo);
    query.ParamByName(QStringLiteral("chave")).SetValue(upperChave);
    query.Open();
    const TField& grupoField = query.FieldByName(QStringLiteral("grupo"));
    const TField& chaveField = query.FieldByName(QStringLiteral("chave"));
    for (query.First(); !query.Eof(); query.Next())
        if (UpperAscii(grupoField.AsString()) == upperGrupo && UpperAscii(chaveField.AsString()) == upperChave)
            return true;
    return false;
}

} // namespace

QVariant GetConfig(const QString& grupo, const QString& chave, const QVariant& Default, TZConnection* conection)
{
    try {
        auto query = std::make_unique<TZQuery>();
        const bool found = openConfig(*query, grupo, chave, conection);
        TField& valor = query->FieldByName(QStringLiteral("valor"));
        const QVariant result = !found || valor.IsNull() ? Default : valor.Value();
        query->Close();
        return result;
    } catch (const std::exception& e) {
        throw withContext(QStringLiteral("Erro GetConfig.\r"), e);
    }
}

void SetConfig(const QString& grupo, const QString& chave, const QVariant& valor, TZConnection* conection,
               bool Commit)
{
    try {
        auto query = std::make_unique<TZQuery>();
        if (openConfig(*query, grupo, chave, conection))
            query->Edit();
        else
            query->Append();
        query->FieldByName(QStringLiteral("grupo")).SetValue(UpperAscii(grupo));
        query->FieldByName(QStringLiteral("chave")).SetValue(UpperAscii(chave));
        query->FieldByName(QStringLiteral("valor")).SetValue(valor);
        query->Post();
        if (Commit)
            conection->Commit();
        query->Close();
    } catch (const std::exception& e) {
        if (Commit)
            conection->RollbackQuietly();
        throw withContext(QStringLiteral("Erro SetConfig.\r"), e);
    }
}
