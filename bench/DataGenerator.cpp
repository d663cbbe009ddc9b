/*
 * Builds a synthetic set of cities, customers and licences and loads it into the database.
 * writeFiles draws the rows from one seeded random sequence and writes a tab-separated file per
 * table; load then recreates the tables from the schema file and bulk-loads those files, so
 * writeFiles has to have filled the same directory first. The two halves are tied by the file
 * names and by the column order, which load repeats in its column lists. Between creating the
 * tables and loading them, load takes the secondary indexes off the two large tables, and puts
 * them back after the commit.
 */
#include "DataGenerator.h"

#include "Measure.h"
#include "RawClient.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace {

// splitmix64: tiny, fast and identical on every platform, unlike the standard engines'
// distributions.
class Random
{
public:
    // The seed is the whole state, and each draw advances it. Adding, removing or moving a draw
    // therefore changes the values that follow it in the generated files.
    explicit Random(std::uint64_t seed)
        : m_state(seed)
    {
    }
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // n must be above zero, as it is the divisor. The remainder is taken unsigned, so the result
    // lies in 0 to n - 1.
    int below(int n) { return int(next() % std::uint64_t(n)); }
    // below(100) gives 0 to 99, so chance(25) holds for the 25 values 0 to 24, chance(0) for none
    // and chance(100) for all of them.
    bool chance(int percent) { return below(100) < percent; }
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& items)
    {
        return items[std::size_t(below(int(N)))];
    }

private:
    std::uint64_t m_state;
};

const std::array<const char*, 48> kFirstNames = {
    "José",    "João",    "Antônio",   "Francisco", "Carlos",  "Paulo",   "Pedro",   "Lucas",    "Luís",     "Marcos",
    "Luiz",    "Gabriel", "Rafael",    "Daniel",    "Marcelo", "Bruno",   "Eduardo", "Felipe",   "Raimundo", "Rodrigo",
    "Maria",   "Ana",     "Francisca", "Antônia",   "Adriana", "Juliana", "Márcia",  "Fernanda", "Patrícia", "Aline",
    "Sandra",  "Camila",  "Amanda",    "Bruna",     "Jéssica", "Letícia", "Júlia",   "Luciana",  "Vanessa",  "Mariana",
    "Gonçalo", "Inês",    "Conceição", "Sebastião", "Joaquim", "Tânia",   "Cláudia", "Vitória",
};

const std::array<const char*, 48> kSurnames = {
    "Silva",     "Santos",    "Oliveira", "Souza",   "Rodrigues", "Ferreira",  "Alves",      "Pereira",
    "Lima",      "Gomes",     "Costa",    "Ribeiro", "Martins",   "Carvalho",  "Almeida",    "Lopes",
    "Soares",    "Fernandes", "Vieira",   "Barbosa", "Rocha",     "Dias",      "Nascimento", "Andrade",
    "Moreira",   "Nunes",     "Marques",  "Machado", "Mendes",    "Freitas",   "Cardoso",    "Ramos",
    "Gonçalves", "Santana",   "Teixeira", "Araújo",  "Conceição", "Magalhães", "Brandão",    "Falcão",
    "Simões",    "Guimarães", "Assunção", "Damásio", "D'Ávila",   "Lúcio",     "Estêvão",    "Sá",
};

const std::array<const char*, 32> kActivities = {
    "Comércio de Alimentos",
    "Materiais de Construção",
    "Auto Peças",
    "Farmácia",
    "Padaria e Confeitaria",
    "Supermercado",
    "Transportes",
    "Informática",
    "Distribuidora",
    "Confecções",
    "Calçados",
    "Móveis e Decoração",
    "Papelaria",
    "Açougue",
    "Ótica",
    "Indústria Metalúrgica",
    "Serviços Contábeis",
    "Clínica Odontológica",
    "Hotelaria",
    "Agropecuária",
    "Construtora",
    "Representações",
    "Eletrônicos",
    "Restaurante",
    "Academia",
    "Laticínios",
    "Gráfica e Editora",
    "Posto de Combustíveis",
    "Imobiliária",
    "Tecidos",
    "Vidraçaria",
    "Cerâmica",
};

const std::array<const char*, 10> kSuffixes = {
    "Ltda", "Ltda.", "S.A.", "S/A", "ME", "- ME", "EIRELI", "Ltda - EPP", "& Cia. Ltda", "& Filhos Ltda",
};

const std::array<const char*, 24> kFantasy = {
    "Pão de Açúcar", "Bom Preço", "Estrela",   "Central",  "Progresso",     "Avenida",   "São Jorge",    "Nova Era",
    "Primavera",     "Aurora",    "Boa Vista", "Líder",    "Econômica",     "Paraíso",   "Três Irmãos",  "União",
    "Ipê",           "Jequitibá", "Real",      "Da Praça", "Criança Feliz", "Maré Alta", "Sol Nascente", "Caçula",
};

const std::array<const char*, 16> kCityPrefixes = {
    "São", "Santa", "Santo", "Nova",  "Porto",    "Campo",    "Vila",  "Bom Jesus de",
    "Rio", "Serra", "Lagoa", "Monte", "Águas de", "Barra de", "Pouso", "Ribeirão",
};

const std::array<const char*, 40> kCityCores = {
    "Ana",   "Bárbara", "Cruz",     "Alegre", "Grande",   "Verde",    "Branco",  "Azul",      "Paulo",     "José",
    "Luzia", "Antônio", "Inácio",   "Tomé",   "Rita",     "Helena",   "Paraíso", "Esperança", "Formosa",   "Itaúna",
    "Araçá", "Jacareí", "Piracema", "Tietê",  "Iguaçu",   "Guaíra",   "Xingu",   "Jataí",     "Caí",       "Maracanã",
    "Goiás", "Lençóis", "Baependi", "Mauá",   "Araguaia", "Camboriú", "Ijuí",    "Erechim",   "Apucarana", "Timbó",
};

const std::array<const char*, 10> kCitySuffixes = {
    "", "", "", "do Sul", "do Norte", "de Minas", "da Serra", "d'Oeste", "do Piauí", "das Flores",
};

const std::array<const char*, 27> kUfs = {
    "AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
    "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO",
};

const std::array<const char*, 12> kModules = {
    "FIN", "EST", "FAT", "CTB", "FOL", "NFE", "PDV", "CRM", "BI", "WEB", "FISCAL", "PATRIM",
};

// The schema's widths are in characters, so names are cut as text, never inside a character.
QByteArray cut(const QString& text, int width)
{
    // Trimming after the cut drops a space left at the end when the width falls just after a word.
    return (text.size() > width ? text.left(width).trimmed() : text).toUtf8();
}

// A cell in LOAD DATA's default format: tab-separated, \N for NULL, backslash escapes.
void cell(QByteArray& line, const QByteArray& value, bool last = false)
{
    // A tab or newline inside a value would otherwise end the cell or the row early, and a bare
    // backslash would be read as the start of an escape.
    for (const char c : value) {
        if (c == '\\' || c == '\t' || c == '\n')
            line += '\\';
        line += c;
    }
    line += last ? '\n' : '\t';
}

void nullCell(QByteArray& line, bool last = false)
{
    // Written directly because cell would double the backslash, and LOAD DATA would then store the
    // two characters \N as text instead of NULL.
    line += last ? "\\N\n" : "\\N\t";
}

QByteArray digits(Random& random, int count)
{
    // Kept as text, so leading zeros survive.
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += char('0' + random.below(10));
    return out;
}

// Modulo 11 check digit: each digit times its weight, summed; remainders 0 and 1 give '0', others
// give 11 minus the remainder. A sum of 102 leaves 3 and gives '8'; a sum of 100 leaves 1 and
// gives '0'. weights needs at least as many entries as base has digits.
char checkDigit(const QByteArray& base, const int* weights)
{
    int sum = 0;
    for (int i = 0; i < base.size(); ++i)
        sum += (base[i] - '0') * weights[i];
    const int rest = sum % 11;
    return char('0' + (rest < 2 ? 0 : 11 - rest));
}

// Eight root digits, the branch padded to four, then two check digits, 14 in all. The second digit
// also covers the first, so w2 has one weight more than w1 and the two calls cannot be swapped.
// Root 11222333 with branch 1 gives 112223330001, then 8 and 1.
QByteArray cnpj(const QByteArray& root, int branch)
{
    static const int w1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int w2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    QByteArray code = root + QByteArray::number(branch).rightJustified(4, '0');
    code += checkDigit(code, w1);
    code += checkDigit(code, w2);
    return code;
}

// Nine random digits and two check digits, built like cnpj: the second is computed over ten
// digits, the first check digit included.
QByteArray cpf(Random& random)
{
    static const int w1[] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int w2[] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    QByteArray code = digits(random, 9);
    code += checkDigit(code, w1);
    code += checkDigit(code, w2);
    return code;
}

// Expects the 14 bare digits: 11222333000181 becomes 11.222.333/0001-81, 18 characters long.
QByteArray punctuatedCnpj(const QByteArray& c)
{
    return c.mid(0, 2) + '.' + c.mid(2, 3) + '.' + c.mid(5, 3) + '/' + c.mid(8, 4) + '-' + c.mid(12, 2);
}

QByteArray punctuatedCpf(const QByteArray& c)
{
    return c.mid(0, 3) + '.' + c.mid(3, 3) + '.' + c.mid(6, 3) + '-' + c.mid(9, 2);
}

QString personName(Random& random)
{
    QString name = QString::fromUtf8(random.pick(kFirstNames));
    if (random.chance(40))
        name += QLatin1Char(' ') + QString::fromUtf8(random.pick(kFirstNames));
    // The plain space is listed twice, so two names in five have no connecting word before the
    // first surname.
    static const std::array<const char*, 5> links = {" ", " ", " da ", " dos ", " de "};
    name += QString::fromUtf8(random.pick(links)) + QString::fromUtf8(random.pick(kSurnames));
    name += QLatin1Char(' ') + QString::fromUtf8(random.pick(kSurnames));
    return name;
}

QString companyName(Random& random)
{
    QString name;
    // Four equally likely shapes: surname and activity, activity and trade name, two surnames, or
    // a person's name. Each then gets a legal suffix.
    switch (random.below(4)) {
    case 0:
        name = QString::fromUtf8(random.pick(kSurnames)) + QLatin1Char(' ')
               + QString::fromUtf8(random.pick(kActivities));
        break;
    case 1:
        name
            = QString::fromUtf8(random.pick(kActivities)) + QLatin1Char(' ') + QString::fromUtf8(random.pick(kFantasy));
        break;
    case 2:
        name = QString::fromUtf8(random.pick(kSurnames)) + QStringLiteral(" & ")
               + QString::fromUtf8(random.pick(kSurnames));
        break;
    default:
        name = personName(random);
        break;
    }
    return name + QLatin1Char(' ') + QString::fromUtf8(random.pick(kSuffixes));
}

// Replaces an existing file, and treats a write that accepts fewer bytes than given as a failure.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        throw std::runtime_error(("não foi possível gravar " + path).toStdString());
}

// Makes the path an SQL string literal; the escapes keep a quote or backslash in a directory name
// from ending or altering it.
QByteArray quoted(const QString& path)
{
    QByteArray out = "'";
    for (const char c : path.toUtf8()) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

} // namespace

DataGenerator::DataGenerator(int customers)
    : m_customers(customers)
{
}

void DataGenerator::writeFiles(const QString& dir)
{
    // Seeded afresh on each call, so calling again with the same customer count repeats the same
    // draws.
    Random random(kSeed);

    QByteArray cities;
    for (int c = 1; c <= kCities; ++c) {
        QString name = QString::fromUtf8(random.pick(kCityPrefixes)) + QLatin1Char(' ')
                       + QString::fromUtf8(random.pick(kCityCores));
        const QString suffix = QString::fromUtf8(random.pick(kCitySuffixes));
        if (!suffix.isEmpty())
            name += QLatin1Char(' ') + suffix;
        cell(cities, QByteArray::number(c));
        cell(cities, cut(name, 60));
        cell(cities, random.pick(kUfs), true);
    }
    writeFile(QDir(dir).filePath(QStringLiteral("cidades.tsv")), cities);

    QByteArray people;
    QByteArray licences;
    // Estimates only, and the buffers grow if they are exceeded. The factor 5 is the mean of the
    // one to nine licences drawn per customer.
    people.reserve(qsizetype(m_customers) * 100);
    licences.reserve(qsizetype(m_customers) * 5 * 22);
    // These three outlive a customer: a root with branches left waits through customers that get
    // another kind of code and continues at the next one with a bare CNPJ. A company's branches
    // are thus not necessarily neighbours by id.
    QByteArray root;
    int branchesLeft = 0;
    int branch = 0;
    long long idLicenca = 0;
    const int probe = probeCustomer();
    for (int id = 1; id <= m_customers; ++id) {
        const bool person = random.chance(25);
        cell(people, QByteArray::number(id));
        cell(people, cut(person ? personName(random) : companyName(random), 45));
        if (random.chance(70))
            cell(people, cut(QString::fromUtf8(random.pick(kFantasy)) + QLatin1Char(' ')
                                 + QString::fromUtf8(random.pick(kSurnames)),
                             45));
        else
            nullCell(people);

        // Codes: mostly CNPJs, whose roots repeat for a company's branches.
        const int kind = random.below(100);
        // The probe customer and the two after it, as far as m_customers reaches them, are sure to
        // get a bare CNPJ and at least one licence.
        const bool forced = id >= probe && id < probe + 3;
        // Drops any unfinished company and starts a new root, so the three forced customers share
        // it as branches 0001, 0002 and 0003.
        if (id == probe) {
            root = digits(random, 8);
            branchesLeft = 3;
            branch = 0;
        }
        // Forced customers aside, about 78% get a bare CNPJ, 14% a bare CPF, 3% a punctuated CNPJ,
        // 2% a punctuated CPF and 3% none. The draw is separate from person, so a person's name
        // can carry a CNPJ.
        if (forced || kind < 78) {
            if (branchesLeft == 0) {
                root = digits(random, 8);
                const int r = random.below(100);
                // Number of customers that will share the new root: one in 60% of cases, two in
                // 20%, three in 12%, otherwise four to eight. A draw of 85 gives three.
                branchesLeft = r < 60 ? 1 : r < 80 ? 2 : r < 92 ? 3 : 4 + random.below(5);
                branch = 0;
            }
            --branchesLeft;
            cell(people, cnpj(root, ++branch));
        } else if (kind < 92) {
            cell(people, cpf(random));
        } else if (kind < 95) {
            cell(people, punctuatedCnpj(cnpj(digits(random, 8), 1)));
        } else if (kind < 97) {
            cell(people, punctuatedCpf(cpf(random)));
        } else {
            nullCell(people);
        }

        // City: mostly known, some missing, some pointing at no city row.
        const int city = random.below(100);
        if (city < 95)
            cell(people, QByteArray::number(1 + random.below(kCities)), true);
        else if (city < 98)
            nullCell(people, true);
        else
            cell(people, QByteArray::number(kCities + 1 + random.below(100)), true);

        // Licences: one to nine modules (a few customers have none), flagged per customer,
        // since releasing sets every licence of a customer at once.
        const int count = random.chance(2) && !forced ? 0 : 1 + random.below(9);
        const bool released = random.chance(50);
        // One customer in a hundred has its flag drawn per licence, so released and blocked
        // licences can occur side by side.
        const bool mixed = random.chance(1);
        int modules[kModules.size()];
        for (std::size_t m = 0; m < kModules.size(); ++m)
            modules[m] = int(m);
        // A partial shuffle: step m swaps in one of the modules not yet used, so no module repeats
        // within a customer. With count 2, the first is drawn from 12 and the second from the
        // remaining 11. count is at most 9, so the range passed to below stays positive.
        for (int m = 0; m < count; ++m) {
            const int j = m + random.below(int(kModules.size()) - m);
            std::swap(modules[m], modules[j]);
            const bool flag = mixed ? random.chance(50) : released;
            cell(licences, QByteArray::number(++idLicenca));
            cell(licences, QByteArray::number(id));
            cell(licences, kModules[std::size_t(modules[m])]);
            cell(licences, flag ? "S" : "N", true);
        }
    }
    m_licences = idLicenca;
    writeFile(QDir(dir).filePath(QStringLiteral("pessoas.tsv")), people);
    people.clear();
    writeFile(QDir(dir).filePath(QStringLiteral("licencas.tsv")), licences);
}

void DataGenerator::load(RawClient& client, const QString& dir, const QString& schemaFile)
{
    Measure::Stopwatch watch;
    // Clears what an earlier load left, so the schema's CREATE statements meet no old tables of
    // these names.
    client.exec("DROP TABLE IF EXISTS pessoas, licencas, cidades, configuracoes");
    QFile schema(schemaFile);
    if (!schema.open(QIODevice::ReadOnly))
        throw std::runtime_error(("não foi possível ler " + schemaFile).toStdString());
    QByteArray statement;
    // Statements are sent one at a time, each ending at a line whose last visible character is
    // ';'. Comment lines are left out first, since one ending in ';' would cut a statement short.
    // Text after the last such line is not sent.
    for (const QByteArray& line : schema.readAll().split('\n')) {
        if (line.trimmed().startsWith("--"))
            continue;
        statement += line + '\n';
        if (line.trimmed().endsWith(';')) {
            client.exec(statement);
            statement.clear();
        }
    }

    // Secondary indexes are built once, sorted, after the rows are in: far faster than
    // maintaining them row by row during the load.
    QList<QByteArray> rebuild;
    for (const char* table : {"pessoas", "licencas"}) {
        // One row per secondary index: name, NON_UNIQUE and the quoted columns in index order. It
        // is read before the drop because the server no longer describes an index once it is gone.
        // The primary key is left in place.
        const auto indexes
            = client.rows(QByteArray("SELECT INDEX_NAME, NON_UNIQUE, GROUP_CONCAT(CONCAT('`', COLUMN_NAME, '`') "
                                     "ORDER BY SEQ_IN_INDEX) FROM information_schema.STATISTICS "
                                     "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '")
                          + table + "' AND INDEX_NAME <> 'PRIMARY' GROUP BY INDEX_NAME, NON_UNIQUE");
        // All of a table's indexes go into one ALTER each way. An index x over a and b gives DROP
        // INDEX `x` now and ADD INDEX `x` (`a`,`b`) later; NON_UNIQUE 0 makes it ADD UNIQUE INDEX.
        QByteArray drop, add;
        for (const QStringList& index : indexes) {
            const QByteArray name = index[0].toUtf8();
            drop += QByteArray(drop.isEmpty() ? "" : ", ") + "DROP INDEX `" + name + "`";
            add += QByteArray(add.isEmpty() ? "" : ", ")
                   + (index[1] == QLatin1String("0") ? "ADD UNIQUE INDEX `" : "ADD INDEX `") + name + "` ("
                   + index[2].toUtf8() + ")";
        }
        if (!drop.isEmpty()) {
            client.exec("ALTER TABLE " + QByteArray(table) + ' ' + drop);
            rebuild.append("ALTER TABLE " + QByteArray(table) + ' ' + add);
        }
    }

    client.exec("SET SESSION unique_checks = 0");
    client.exec("SET SESSION foreign_key_checks = 0");
    // The three loads share one transaction, ended by the COMMIT below, instead of committing
    // after each file.
    client.exec("SET autocommit = 0");
    // Each column list must follow the order in which writeFiles emits the cells; the table name
    // also names the file.
    for (const auto& [table, columns] : {std::pair<const char*, const char*>{"cidades", "codCidade, Cidade, UF"},
                                         {"pessoas", "idPessoa, razaoSocial, nomeFantasia, cpfCnpj, codCidade"},
                                         {"licencas", "idLicenca, idPessoa, codModulo, atualizar"}}) {
        Measure::Stopwatch step;
        const QString file = QDir(dir).filePath(QString::fromLatin1(table) + QStringLiteral(".tsv"));
        // LOCAL makes the client read the file, so the server needs no access to the directory,
        // but both sides must allow it. The character set is stated because the files are written
        // as UTF-8, whatever the database's default is.
        client.exec("LOAD DATA LOCAL INFILE " + quoted(file) + " INTO TABLE " + table + " CHARACTER SET utf8mb4 ("
                    + columns + ")");
        std::fprintf(stderr, "  %s carregada em %.1f s\n", table, step.ms() / 1000);
    }
    client.exec("COMMIT");
    client.exec("SET autocommit = 1");
    for (const QByteArray& statement : rebuild) {
        Measure::Stopwatch step;
        client.exec(statement);
        std::fprintf(stderr, "  %s em %.1f s\n", statement.constData(), step.ms() / 1000);
    }
    // Refreshes the statistics the optimizer chooses plans from, now that the rows and rebuilt
    // indexes are in place.
    client.exec("ANALYZE TABLE pessoas, licencas, cidades");
    std::fprintf(stderr, "  carga completa em %.1f s\n", watch.ms() / 1000);
}
