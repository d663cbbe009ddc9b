-- The audit trail of releases, blocks and their undoing. Optional: run once by the
-- vendor's DBA on the database that holds licencas (see README). Tarvelo writes one
-- row per change, in the change's own transaction, whenever this table exists.
-- Running it again on a table made by an older version adds the columns that version lacked,
-- and changes nothing once they are there. Runs on MariaDB and on MySQL 5.7 and 8.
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
    -- A random mark that names this change alone: when the desk never heard the server's
    -- answer, its presence says whether the change was written. Null in rows of older versions.
    token          CHAR(32) CHARACTER SET ascii COLLATE ascii_bin NULL,
    -- Why the operator made the change, when the desk asks for a reason (setting motivo).
    motivo         VARCHAR(255) NULL,
    PRIMARY KEY (id),
    -- The last change for a code, read at every filter run, and a code's history.
    INDEX idx_liberacoes_log_codigo (codigo, id),
    UNIQUE INDEX idx_liberacoes_log_token (token)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- The columns added since the first version, on a table that an older audit.sql made. MySQL has
-- no ADD COLUMN IF NOT EXISTS: each step asks information_schema first.
SET @tarvelo_upgrade = IF((SELECT COUNT(*) FROM information_schema.COLUMNS
                           WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'liberacoes_log'
                             AND COLUMN_NAME = 'token') = 0,
    'ALTER TABLE liberacoes_log ADD COLUMN token CHAR(32) CHARACTER SET ascii COLLATE ascii_bin NULL, ADD UNIQUE INDEX idx_liberacoes_log_token (token)',
    'DO 0');
PREPARE tarvelo_upgrade FROM @tarvelo_upgrade;
EXECUTE tarvelo_upgrade;

SET @tarvelo_upgrade = IF((SELECT COUNT(*) FROM information_schema.COLUMNS
                           WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'liberacoes_log'
                             AND COLUMN_NAME = 'motivo') = 0,
    'ALTER TABLE liberacoes_log ADD COLUMN motivo VARCHAR(255) NULL',
    'DO 0');
PREPARE tarvelo_upgrade FROM @tarvelo_upgrade;
EXECUTE tarvelo_upgrade;

DEALLOCATE PREPARE tarvelo_upgrade;
SET @tarvelo_upgrade = NULL;
