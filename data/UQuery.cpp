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
// Only "a" to "z" change case, so "CHAVEé" and "CHAVEÉ" are two keys; the server's usual
// case- and accent-blind collation would take them for one. The first two conditions keep
// the index usable, the last one makes the match exact.
std::unique_ptr<TZQuery> openConfig(const QString& grupo, const QString& chave, TZConnection* conection)
{
    auto query = std::make_unique<TZQuery>();
    query->SetConnection(conection);
    query->SQL().Add(QStringLiteral("SELECT * FROM configuracoes"));
    query->SQL().Add(QStringLiteral("WHERE grupo= :grupo"));
    query->SQL().Add(QStringLiteral("  AND chave= :chave"));
    query->SQL().Add(QStringLiteral("  AND grupo = :grupo COLLATE utf8mb4_bin AND chave = :chave COLLATE utf8mb4_bin"));
    query->ParamByName(QStringLiteral("grupo")).SetValue(UpperAscii(grupo));
    query->ParamByName(QStringLiteral("chave")).SetValue(UpperAscii(chave));
    query->Open();
    return query;
}

} // namespace

QVariant GetConfig(const QString& grupo, const QString& chave, const QVariant& Default, TZConnection* conection)
{
    try {
        auto query = openConfig(grupo, chave, conection);
        TField& valor = query->FieldByName(QStringLiteral("valor"));
        const QVariant result = valor.IsNull() ? Default : valor.Value();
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
        auto query = openConfig(grupo, chave, conection);
        if (query->IsEmpty())
            query->Append();
        else
            query->Edit();
        query->FieldByName(QStringLiteral("grupo")).SetValue(UpperAscii(grupo));
        query->FieldByName(QStringLiteral("chave")).SetValue(UpperAscii(chave));
        query->FieldByName(QStringLiteral("valor")).SetValue(valor);
        query->Post();
        if (Commit)
            conection->Commit();
        query->Close();
    } catch (const std::exception& e) {
        throw withContext(QStringLiteral("Erro SetConfig.\r"), e);
    }
}
