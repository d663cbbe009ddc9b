-- The least a support desk's database account needs to run Tarvelo: a template for the DBA.
--
-- Run it in the schema Tarvelo uses, after creating the account (its password or other way
-- of logging in is the DBA's choice and never part of this file), with the account's name in
-- @conta and the host it logs in from in @maquina ('%' for any, as in CREATE USER):
--
--   mariadb -u root -p quelvaris
--   CREATE USER 'suporte'@'%' IDENTIFIED BY '...';
--   SET @conta = 'suporte', @maquina = '%';
--   SOURCE /usr/share/tarvelo/grants.sql
--
-- or in one command: mariadb -u root -p --init-command="SET @conta='suporte', @maquina='%'" quelvaris < grants.sql
--
-- It only grants: rights the account holds already (GRANT ALL ON quelvaris.*, say) stay until
-- the DBA revokes them; SHOW GRANTS FOR 'suporte'@'%' lists what the account has.
-- Running it again changes nothing. Run it again after creating the audit table (audit.sql):
-- its rights are granted only while the table exists.
-- Keep semicolons to the ends of statements and of whole comment lines: simple statement
-- splitters (as in tests) can then load it.

-- Stops here, naming what is missing, when @conta or @maquina was not set.
SET SESSION sql_mode = IF(@conta IS NULL OR @maquina IS NULL,
    'Defina @conta e @maquina antes de rodar grants.sql (veja o início do arquivo)', @@SESSION.sql_mode);

SET @tarvelo_conta = CONCAT(QUOTE(@conta), '@', QUOTE(@maquina));

-- The customers: the licence list, the pickers, and the change, which finds a code's licences
-- through them.
SET @tarvelo_grant = CONCAT('GRANT SELECT ON pessoas TO ', @tarvelo_conta);
PREPARE tarvelo_grant FROM @tarvelo_grant;
EXECUTE tarvelo_grant;

-- The cities the pickers show.
SET @tarvelo_grant = CONCAT('GRANT SELECT ON cidades TO ', @tarvelo_conta);
PREPARE tarvelo_grant FROM @tarvelo_grant;
EXECUTE tarvelo_grant;

-- The licences: read, and locked (SELECT ... FOR UPDATE) while a change writes them. A release,
-- a block and an undo change the update flag and nothing else.
SET @tarvelo_grant = CONCAT('GRANT SELECT, UPDATE (atualizar) ON licencas TO ', @tarvelo_conta);
PREPARE tarvelo_grant FROM @tarvelo_grant;
EXECUTE tarvelo_grant;

-- What the pickers remember between showings (the search typed, the option ticked): one row per
-- list, added the first time and updated after.
SET @tarvelo_grant = CONCAT('GRANT SELECT, INSERT, UPDATE ON configuracoes TO ', @tarvelo_conta);
PREPARE tarvelo_grant FROM @tarvelo_grant;
EXECUTE tarvelo_grant;

-- The optional audit table, where it exists: one row added per change (INSERT), and the
-- "Última alteração" line of "Filtrar" read from it (SELECT; without it the line is not shown).
-- An account granted nothing on the table cannot see it, and Tarvelo then works as without it
-- (with audit=required it refuses to change anything). Never UPDATE or DELETE: the trail is
-- only added to.
SET @tarvelo_grant = IF((SELECT COUNT(*) FROM information_schema.TABLES
                         WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'liberacoes_log') > 0,
                        CONCAT('GRANT SELECT, INSERT ON liberacoes_log TO ', @tarvelo_conta), 'DO 0');
PREPARE tarvelo_grant FROM @tarvelo_grant;
EXECUTE tarvelo_grant;

DEALLOCATE PREPARE tarvelo_grant;
SET @tarvelo_grant = NULL, @tarvelo_conta = NULL;
