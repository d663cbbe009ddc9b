/*
 * Fills a new test database with licences of mixed flags and reads flags, audit rows and table
 * names back through TestDb, for which load has to run first.
 */
#include "MixedRoot.h"

#include "TestDb.h"

namespace MixedRoot {

void load()
{
    TestDb::create(false);
    // The column must accept NULL before licence 5 can be inserted without a flag.
    TestDb::exec("ALTER TABLE licencas MODIFY atualizar CHAR(1) NULL");
    TestDb::exec("INSERT INTO pessoas (idPessoa, razaoSocial, cpfCnpj) VALUES "
                 "(1, 'Padaria Mista Ltda', '11222333000181'),"
                 "(2, 'Padaria Mista Filial', '11222333000262'),"
                 "(3, 'Outro Cliente', '44555666000199'),"
                 "(4, 'Já Liberado', '77888999000100')");
    TestDb::exec("INSERT INTO licencas (idLicenca, idPessoa, codModulo, atualizar) VALUES "
                 "(1, 1, 'FIN', 'S'), (2, 1, 'EST', 'N'), (3, 1, 'NFE', 's'), (4, 1, 'PDV', 'S'),"
                 "(5, 1, 'OS', NULL), (6, 2, 'FIN', ''), (7, 2, 'EST', 'S'),"
                 "(8, 3, 'FIN', 'N'), (9, 4, 'FIN', 'S')");
    TestDb::runFile(QStringLiteral(TARVELO_SOURCE_DIR "/db/audit.sql"));
}

QString rootFlags()
{
    QStringList flags;
    // NULL and an empty flag stay apart in the joined text, as the fifth and sixth items of kMix
    // show.
    for (const QStringList& row :
         TestDb::rows("SELECT atualizar FROM licencas WHERE idLicenca <= 7 ORDER BY idLicenca"))
        flags << row.value(0);
    return flags.join(QLatin1Char(','));
}

QString flagOf(int idLicenca)
{
    // An unknown licence gives an empty string, as value(0) falls back to an empty default.
    return TestDb::rows(QStringLiteral("SELECT atualizar FROM licencas WHERE idLicenca = %1").arg(idLicenca))
        .value(0)
        .value(0);
}

int logRows()
{
    return TestDb::scalar("SELECT COUNT(*) FROM liberacoes_log").toInt();
}

QStringList lastLogRow()
{
    // The highest id is the newest row; an empty log gives an empty list.
    return TestDb::rows("SELECT acao, codigo, licencas, anteriores FROM liberacoes_log ORDER BY id DESC LIMIT 1")
        .value(0);
}

QStringList tables()
{
    QStringList names;
    for (const QStringList& row : TestDb::rows("SHOW TABLES"))
        names << row.value(0);
    return names;
}

} // namespace MixedRoot
