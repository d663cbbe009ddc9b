#pragma once

#include <QString>

#include <cstdint>

class RawClient;

// A vendor's customer base at any scale, the same on every run (fixed seed): Portuguese
// names with accents and punctuation, 5,000 cities, CNPJs whose 8-digit roots are shared by
// branches, some CPFs, some codes typed with punctuation or missing, about five licences per
// customer and about half of them released.
class DataGenerator
{
public:
    static constexpr int kCities = 5000;
    static constexpr std::uint64_t kSeed = 0x7a72e10b0000001dULL;

    explicit DataGenerator(int customers);

    int customers() const { return m_customers; }
    // A customer whose CNPJ root is shared by exactly three branches, for the release cases.
    int probeCustomer() const { return m_customers / 2 + 1; }
    // A word that appears in names, for the type-ahead search.
    static QString searchWord() { return QStringLiteral("Conceição"); }
    // A word that a third of the customers match (companies' "Ltda"), for a search with a long result.
    static QString broadSearchWord() { return QStringLiteral("ltda"); }

    // Writes cidades.tsv, pessoas.tsv and licencas.tsv (LOAD DATA's default format) into dir.
    void writeFiles(const QString& dir);
    long long licences() const { return m_licences; }

    // Recreates the tables from db/schema.sql in the client's current database and loads the
    // files in one transaction, building the secondary indexes after the rows are in.
    void load(RawClient& client, const QString& dir, const QString& schemaFile);

private:
    int m_customers;
    long long m_licences = 0;
};
