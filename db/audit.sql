-- The audit trail of releases, blocks and their undoing. Optional: run once by the
-- vendor's DBA on the database that holds licencas (see README). Tarvelo writes one
-- row per change, in the change's own transaction, whenever this table exists.
-- Keep this file free of semicolons except as statement terminators.

CREATE TABLE IF NOT EXISTS liberacoes_log (
    id             BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    -- The server's clock, not the workstation's.
    quando         DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
    -- CURRENT_USER(): the account the server authenticated.
    usuarioBanco   VARCHAR(384) NOT NULL,
    -- As the workstation reports them: who sat at which machine.
    usuarioSistema VARCHAR(128) NOT NULL,
    maquina        VARCHAR(128) NOT NULL,
    -- The customer code as the operator filtered it (8-digit root or 14-digit CNPJ),
    -- compared byte for byte.
    codigo         VARCHAR(18) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
    -- S released, N blocked, D the previous change undone.
    acao           CHAR(1) NOT NULL,
    -- Licences whose flag this change set.
    licencas       INT UNSIGNED NOT NULL,
    -- Their flags before the change, as a JSON array of [flag, "ids"] pairs, ids written as
    -- ranges: [["S","101-105,107"],[null,"230"]].
    anteriores     MEDIUMTEXT NOT NULL,
    PRIMARY KEY (id),
    -- The last change for a code, read at every filter run.
    INDEX idx_liberacoes_log_codigo (codigo, id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
