#!/usr/bin/env python3
"""Writes db/demo.sql: a made-up but realistic customer base for demos.

The output is committed, so the generator must be deterministic: a fixed
seed and no dependence on dict/set ordering or the clock. Run it again after
changing it and commit both files together.

The data mimics what years of manual typing leave in a vendor's database:
CNPJ roots with several branches, CPFs, documents typed with punctuation,
missing documents and cities, city codes that point nowhere, customers
without licences, licence flags in lower case or empty, and a licence whose
customer row was deleted.
"""

import os
import random

SEED = 20240517
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo.sql")

TOTAL_CUSTOMERS = 300
CPF_CUSTOMERS = 30
NULL_DOC_CUSTOMERS = 4
NO_LICENCE_CUSTOMERS = 25
FORMATTED_DOCS = 10
NULL_CITY_CUSTOMERS = 10
UNKNOWN_CITY_CUSTOMERS = 6

# IBGE codes, as most ERPs store them.
CITIES = [
    (3550308, "São Paulo", "SP"),
    (3304557, "Rio de Janeiro", "RJ"),
    (3106200, "Belo Horizonte", "MG"),
    (5208707, "Goiânia", "GO"),
    (4205407, "Florianópolis", "SC"),
    (2704302, "Maceió", "AL"),
    (4106902, "Curitiba", "PR"),
    (4314902, "Porto Alegre", "RS"),
    (2927408, "Salvador", "BA"),
    (2611606, "Recife", "PE"),
    (2304400, "Fortaleza", "CE"),
    (5300108, "Brasília", "DF"),
    (1302603, "Manaus", "AM"),
    (1501402, "Belém", "PA"),
    (3205309, "Vitória", "ES"),
    (2408102, "Natal", "RN"),
    (2507507, "João Pessoa", "PB"),
    (2211001, "Teresina", "PI"),
    (2111300, "São Luís", "MA"),
    (2800308, "Aracaju", "SE"),
    (5103403, "Cuiabá", "MT"),
    (5002704, "Campo Grande", "MS"),
    (1721000, "Palmas", "TO"),
    (3509502, "Campinas", "SP"),
    (3543402, "Ribeirão Preto", "SP"),
    (3549904, "São José dos Campos", "SP"),
    (3548500, "Santos", "SP"),
    (3552205, "Sorocaba", "SP"),
    (3549805, "São José do Rio Preto", "SP"),
    (3170206, "Uberlândia", "MG"),
    (3136702, "Juiz de Fora", "MG"),
    (4113700, "Londrina", "PR"),
    (4115200, "Maringá", "PR"),
    (4108304, "Foz do Iguaçu", "PR"),
    (4209102, "Joinville", "SC"),
    (4202404, "Blumenau", "SC"),
    (4204202, "Chapecó", "SC"),
    (4305108, "Caxias do Sul", "RS"),
    (3303302, "Niterói", "RJ"),
    (3303906, "Petrópolis", "RJ"),
    (2910800, "Feira de Santana", "BA"),
    (5201108, "Anápolis", "GO"),
]
CITY_BY_NAME = {name: code for code, name, _ in CITIES}
# Codes typed by hand or left over from a city table that was replaced.
UNKNOWN_CITY_CODES = [3550309, 9999999, 1, 4205499, 5208700, 2704399]

MODULES = ["FIN", "EST", "NFE", "PDV", "CTB", "FOLHA", "OS"]
RARE_MODULES = ["NFCE", "MDFE"]

BUSINESS_TYPES = [
    "Padaria", "Açougue", "Farmácia", "Mercearia", "Supermercado",
    "Auto Peças", "Papelaria", "Distribuidora", "Materiais de Construção",
    "Ótica", "Confecções", "Restaurante", "Pizzaria", "Lanchonete",
    "Drogaria", "Pet Shop", "Oficina Mecânica", "Clínica Odontológica",
    "Escritório Contábil", "Imobiliária", "Livraria", "Sorveteria",
    "Hortifrúti", "Peixaria", "Floricultura", "Academia", "Salão de Beleza",
    "Transportadora", "Gráfica", "Madeireira", "Vidraçaria", "Serralheria",
    "Móveis", "Calçados", "Empório", "Armazém", "Laticínios", "Frigorífico",
    "Agropecuária", "Comércio de Tintas", "Elétrica", "Chaveiro",
]
BUSINESS_NAMES = [
    "São João", "Irmãos Conceição", "Santa Luzia", "Nossa Senhora Aparecida",
    "Bom Jesus", "Estrela do Sul", "Três Irmãos", "Ipê Amarelo", "Araçá",
    "Sabiá", "Iguaçu", "Paraná", "Maracujá", "Jatobá", "Pôr do Sol",
    "Boa Esperança", "União", "Conquista", "Irmãos Gonçalves",
    "Família Araújo", "Irmãs Brandão", "São Sebastião", "Santo Antônio",
    "Guarujá", "Itaú", "Capivari", "Jaraguá", "Piracicaba", "Mogi",
    "Cidade Nova", "Vila Mariana", "do Grajaú", "da Penha", "do Méier",
    "da Lapa", "do Cambuí", "Central", "Popular", "Real", "Ideal",
    "Nova Era", "Progresso", "Aliança", "Horizonte", "Primavera",
    "Cerrado", "Pantanal", "Sertão", "Caiçara", "Tupã", "Jaçanã",
    "Goiás", "Maranhão", "Ceará", "Paraíba", "Piauí", "Amapá",
    "Dona Inês", "Seu Zé", "do Léo", "da Célia", "do Jô", "Tião",
    "Conceição", "Magalhães", "Albuquerque", "Guimarães", "Sant'Ana",
]
SUFFIXES = ["Ltda", "Ltda", "Ltda", "ME", "ME", "EIRELI", "S.A.", "EPP",
            "Ltda ME", "& Cia Ltda"]
BRANCH_LABELS = ["Centro", "Matriz", "Shopping", "Vila Nova", "Jardim",
                 "Bairro Alto", "Rodoviária", "Avenida", "Norte", "Sul",
                 "Leste", "Oeste", "Aeroporto", "Estação"]

FIRST_NAMES = [
    "José", "João", "Antônio", "Francisco", "Luís", "Sérgio", "Márcio",
    "Fábio", "André", "Cláudio", "Vinícius", "Caio", "Joaquim", "Otávio",
    "Maria", "Ana", "Conceição", "Lúcia", "Fátima", "Cecília", "Mônica",
    "Patrícia", "Márcia", "Letícia", "Beatriz", "Luíza", "Inês", "Zélia",
    "Valéria", "Débora",
]
LAST_NAMES = [
    "da Silva", "de Souza", "dos Santos", "da Conceição", "de Araújo",
    "Gonçalves", "Magalhães", "Guimarães", "Brandão", "Simões",
    "da Assunção", "Antunes", "Falcão", "Gusmão", "Romão", "Patrício",
    "Aragão", "de Sá", "Mendonça", "da Nóbrega", "Frazão", "Leão",
    "Sampaio", "Loureiro", "dos Anjos", "de Jesus", "Estêvão",
]


def cnpj_check(base12):
    digits = [int(c) for c in base12]
    for weights in ([5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2],
                    [6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2]):
        rest = sum(d * w for d, w in zip(digits, weights)) % 11
        digits.append(0 if rest < 2 else 11 - rest)
    return "".join(str(d) for d in digits)


def cpf_check(base9):
    digits = [int(c) for c in base9]
    for start in (10, 11):
        total = sum(d * w for d, w in zip(digits, range(start, 1, -1)))
        rest = total % 11
        digits.append(0 if rest < 2 else 11 - rest)
    return "".join(str(d) for d in digits)


def cnpj(root8, branch):
    return cnpj_check("%s%04d" % (root8, branch))


def fmt_cnpj(d):
    return "%s.%s.%s/%s-%s" % (d[0:2], d[2:5], d[5:8], d[8:12], d[12:14])


def fmt_cpf(d):
    return "%s.%s.%s-%s" % (d[0:3], d[3:6], d[6:9], d[9:11])


def sql_str(value):
    if value is None:
        return "NULL"
    return "'" + value.replace("\\", "\\\\").replace("'", "''") + "'"


def sql_val(value):
    if value is None:
        return "NULL"
    if isinstance(value, int):
        return str(value)
    return sql_str(value)


class Customer:
    def __init__(self, razao, fantasia, doc, city, licences=None):
        assert len(razao) <= 45, razao
        assert fantasia is None or len(fantasia) <= 45, fantasia
        assert doc is None or len(doc) <= 18, doc
        self.razao = razao
        self.fantasia = fantasia
        self.doc = doc
        self.city = city
        # None: draw at random later; []: deliberately without licences.
        self.licences = licences
        self.id = None


def fixed_customers():
    """The first customers, stable so a demo can be scripted around them."""
    sp = CITY_BY_NAME["São Paulo"]
    return [
        Customer("Padaria São João Ltda", "Padaria São João",
                 "11222333000181", sp,
                 [("FIN", "S"), ("EST", "S"), ("NFE", "S"), ("PDV", "N")]),
        Customer("Padaria São João Ltda", "Padaria São João - Mooca",
                 cnpj("11222333", 2), sp,
                 [("FIN", "S"), ("EST", "N"), ("PDV", "N")]),
        Customer("Padaria São João Ltda", "Padaria São João - Santos",
                 cnpj("11222333", 3), CITY_BY_NAME["Santos"],
                 [("FIN", "N"), ("NFE", "N")]),
        Customer("Açougue Irmãos Conceição ME", "Açougue Conceição",
                 cnpj("44555666", 1), CITY_BY_NAME["Goiânia"],
                 [("FIN", "S"), ("EST", "s"), ("NFE", "")]),
        Customer("Açougue Irmãos Conceição ME", "Açougue Conceição Filial",
                 fmt_cnpj(cnpj("44555666", 2)), CITY_BY_NAME["Anápolis"],
                 [("FIN", "S")]),
        Customer("Farmácia Popular do Grajaú", None,
                 cnpj("07888999", 1), sp,
                 [("FIN", "S"), ("NFE", "N"), ("PDV", "S"), ("CTB", "S"),
                  ("FOLHA", "N"), ("OS", "S")]),
        Customer("Maria das Graças Conceição", "Bazar da Graça",
                 "12345678909", CITY_BY_NAME["Maceió"],
                 [("PDV", "N")]),
        Customer("Mercearia Pão d'Ouro Ltda", "Pão d'Ouro",
                 cnpj("23456789", 1), CITY_BY_NAME["Florianópolis"], []),
    ]


def business_name(rng, used):
    for _ in range(1000):
        razao = "%s %s %s" % (rng.choice(BUSINESS_TYPES),
                              rng.choice(BUSINESS_NAMES),
                              rng.choice(SUFFIXES))
        if len(razao) <= 45 and razao not in used:
            used.add(razao)
            return razao
    raise RuntimeError("ran out of business names")


def fantasia_from(razao):
    for suffix in sorted(SUFFIXES, key=len, reverse=True):
        if razao.endswith(" " + suffix):
            return razao[: -len(suffix) - 1]
    return razao


def person_name(rng, used):
    for _ in range(1000):
        words = [rng.choice(FIRST_NAMES)]
        if rng.random() < 0.3:
            words.append(rng.choice(FIRST_NAMES))
        words += rng.sample(LAST_NAMES, rng.choice([1, 2, 2]))
        name = " ".join(words)
        if len(name) <= 45 and name not in used:
            used.add(name)
            return name
    raise RuntimeError("ran out of person names")


def random_city(rng):
    # Most customers sit in a handful of big cities.
    if rng.random() < 0.35:
        return CITIES[rng.randrange(6)][0]
    return rng.choice(CITIES)[0]


def generated_customers(rng, count, used_roots, used_names):
    customers = []

    def new_root():
        while True:
            root = "%08d" % rng.randrange(1000000, 99999999)
            if root not in used_roots:
                used_roots.add(root)
                return root

    cpf_count = CPF_CUSTOMERS - 1  # one CPF is among the fixed customers
    for _ in range(cpf_count):
        name = person_name(rng, used_names)
        fantasia = None
        if rng.random() < 0.3:
            fantasia = "%s %s" % (rng.choice(["Bazar", "Ateliê", "Oficina",
                                              "Consultório", "Quitanda"]),
                                  name.split()[0])
        doc = cpf_check("%09d" % rng.randrange(10000000, 999999999))
        customers.append(Customer(name, fantasia, doc, random_city(rng)))

    for _ in range(NULL_DOC_CUSTOMERS):
        razao = business_name(rng, used_names)
        customers.append(Customer(razao, fantasia_from(razao), None,
                                  random_city(rng)))
    # An empty string, which some screens of the vendor's system save
    # instead of NULL.
    razao = business_name(rng, used_names)
    customers.append(Customer(razao, None, "", random_city(rng)))

    # Roots with several branches first, then single-branch companies.
    group_sizes = [5, 5, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3] + [2] * 15
    while sum(group_sizes) + len(customers) < count:
        group_sizes.append(1)
    while sum(group_sizes) + len(customers) > count:
        group_sizes.pop()

    for size in group_sizes:
        root = new_root()
        razao = business_name(rng, used_names)
        base_fantasia = fantasia_from(razao)
        city = random_city(rng)
        labels = rng.sample(BRANCH_LABELS, size)
        # Branch numbers are not always contiguous: closed branches vanish.
        branches = sorted(rng.sample(range(1, size + 3), size))
        if 1 not in branches:
            branches[0] = 1
        for n, (branch, label) in enumerate(zip(branches, labels)):
            if size == 1:
                fantasia = base_fantasia
            else:
                fantasia = "%s - %s" % (base_fantasia, label)
                if len(fantasia) > 45:
                    fantasia = base_fantasia
            if rng.random() < 0.12:
                fantasia = None
            branch_city = city if n == 0 or rng.random() < 0.6 else random_city(rng)
            customers.append(Customer(razao, fantasia, cnpj(root, branch),
                                      branch_city))

    return customers


def assign_flags(rng, modules):
    mode = rng.random()
    flags = []
    for _ in modules:
        if mode < 0.40:
            flag = "S"
        elif mode < 0.65:
            flag = "N"
        else:
            flag = rng.choice(["S", "N"])
        # Hand-edited rows: lower case and empty values.
        r = rng.random()
        if r < 0.04:
            flag = flag.lower()
        elif r < 0.06:
            flag = ""
        flags.append(flag)
    return flags


def main():
    rng = random.Random(SEED)

    fixed = fixed_customers()
    used_roots = {"11222333", "44555666", "07888999", "23456789"}
    used_names = {c.razao for c in fixed}
    generated = generated_customers(rng, TOTAL_CUSTOMERS - len(fixed),
                                    used_roots, used_names)
    rng.shuffle(generated)

    # Documents typed with punctuation (one already among the fixed ones).
    with_doc = [c for c in generated if c.doc]
    cpfs = [c for c in with_doc if len(c.doc) == 11]
    cnpjs = [c for c in with_doc if len(c.doc) == 14]
    formatted = rng.sample(cpfs, 3) + rng.sample(cnpjs, FORMATTED_DOCS - 4)
    for c in formatted:
        c.doc = fmt_cpf(c.doc) if len(c.doc) == 11 else fmt_cnpj(c.doc)

    odd_city = rng.sample(generated, NULL_CITY_CUSTOMERS + UNKNOWN_CITY_CUSTOMERS)
    for c in odd_city[:NULL_CITY_CUSTOMERS]:
        c.city = None
    for c, code in zip(odd_city[NULL_CITY_CUSTOMERS:], UNKNOWN_CITY_CODES):
        c.city = code

    without = NO_LICENCE_CUSTOMERS - sum(1 for c in fixed if c.licences == [])
    for c in rng.sample(generated, without):
        c.licences = []
    for c in generated:
        if c.licences is None:
            count = rng.choice([1, 1, 2, 2, 3, 3, 4, 5, 6])
            modules = rng.sample(MODULES, count)
            if rng.random() < 0.08:
                modules[-1] = rng.choice(RARE_MODULES)
            c.licences = list(zip(modules, assign_flags(rng, modules)))

    customers = fixed + generated
    # Deleted customers leave holes in the id sequence.
    next_id = 1
    gaps = set(rng.sample(range(len(fixed) + 1, len(customers)), 8))
    for i, c in enumerate(customers):
        if i in gaps:
            next_id += rng.randint(1, 3)
        c.id = next_id
        next_id += 1

    licences = []
    orphan_after = customers[len(customers) // 2].id
    orphan_id = next_id + 5000
    for c in customers:
        for module, flag in c.licences:
            licences.append((c.id, module, flag))
        if c.id == orphan_after:
            licences.append((orphan_id, "FIN", "S"))

    write(customers, licences)


def insert(out, table, columns, rows, batch=100):
    for start in range(0, len(rows), batch):
        chunk = rows[start:start + batch]
        out.write("INSERT INTO %s (%s) VALUES\n" % (table, ", ".join(columns)))
        out.write(",\n".join(
            "(" + ", ".join(sql_val(v) for v in row) + ")" for row in chunk))
        out.write(";\n\n")


def write(customers, licences):
    with open(OUT, "w", encoding="utf-8", newline="\n") as out:
        out.write("-- Generated by db/gen_demo.py, do not edit by hand.\n")
        out.write("-- Made-up demo customers, loaded after db/schema.sql.\n\n")
        out.write("SET NAMES utf8mb4;\n\n")
        insert(out, "cidades", ["codCidade", "Cidade", "UF"],
               [list(c) for c in CITIES])
        insert(out, "pessoas",
               ["idPessoa", "razaoSocial", "nomeFantasia", "cpfCnpj",
                "codCidade"],
               [[c.id, c.razao, c.fantasia, c.doc, c.city] for c in customers])
        insert(out, "licencas",
               ["idLicenca", "idPessoa", "codModulo", "atualizar"],
               [[i + 1, p, m, f] for i, (p, m, f) in enumerate(licences)])
        insert(out, "configuracoes", ["idConfiguracao", "grupo", "chave", "valor"],
               [[1, "Sistema", "VersaoBanco", "5.14.2"],
                [2, "Sistema", "NomeEmpresa", "Quelvaris Sistemas"],
                [3, "NFe", "Ambiente", "2"]])


if __name__ == "__main__":
    main()
