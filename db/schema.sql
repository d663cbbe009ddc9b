-- Tables of the vendor database that Tarvelo reads and writes.
-- Loaded into whatever database the caller has selected.
-- Keep this file free of semicolons except as statement terminators:
-- simple statement splitters (as in tests) can then load it.

CREATE TABLE pessoas (
    idPessoa     INT UNSIGNED NOT NULL AUTO_INCREMENT,
    razaoSocial  VARCHAR(45) NOT NULL,
    nomeFantasia VARCHAR(45) NULL,
    cpfCnpj      VARCHAR(18) NULL,
    codCidade    INT NULL,
    PRIMARY KEY (idPessoa),
    INDEX idx_pessoas_cpfCnpj (cpfCnpj)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- No foreign key to pessoas: the vendor's database has licences whose
-- customer row was deleted, and the program has to live with them.
CREATE TABLE licencas (
    idLicenca INT UNSIGNED NOT NULL AUTO_INCREMENT,
    idPessoa  INT UNSIGNED NOT NULL,
    codModulo VARCHAR(20) NOT NULL,
    atualizar CHAR(1) NOT NULL DEFAULT 'N',
    PRIMARY KEY (idLicenca),
    INDEX idx_licencas_idPessoa (idPessoa)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE cidades (
    codCidade INT NOT NULL,
    Cidade    VARCHAR(60) NOT NULL,
    UF        CHAR(2) NOT NULL,
    PRIMARY KEY (codCidade)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- (grupo, chave) is deliberately not unique: real installations carry
-- duplicates, so the program cannot count on one row per key.
CREATE TABLE configuracoes (
    idConfiguracao INT UNSIGNED NOT NULL AUTO_INCREMENT,
    grupo          VARCHAR(60) NOT NULL,
    chave          VARCHAR(120) NOT NULL,
    valor          VARCHAR(255) NULL,
    PRIMARY KEY (idConfiguracao),
    INDEX idx_configuracoes_grupo_chave (grupo, chave)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
