#!/usr/bin/env bash
# Renders the release window over the demo customers to docs/tarvelo.png, and the history of
# their root to docs/historico.png (offscreen): the pictures the README shows.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

./scripts/deps.sh
./scripts/build.sh tarvelo_screenshot

code="${1:-11222333}"
dir="$PWD/build/shotdb"
trap './scripts/testdb.sh stop "$dir"' EXIT
./scripts/testdb.sh start "$dir" --demo
mkdir -p docs
TARVELO_CONFIG="$dir/tarvelo.ini" QT_QPA_PLATFORM=offscreen \
    build/tarvelo_screenshot docs/tarvelo.png "$code"
echo "screenshot.sh: docs/tarvelo.png" >&2

# A few weeks of a support desk's changes to the demo root, with their reasons.
set -a
. "$dir/env"
set +a
db=(mariadb --socket="$TARVELO_TEST_SOCKET" -u "$TARVELO_TEST_ROOT_USER" quelvaris)
"${db[@]}" <db/audit.sql
"${db[@]}" <<'SQL'
SET @raiz = (SELECT CONCAT('[["S","', GROUP_CONCAT(l.idLicenca ORDER BY l.idLicenca), '"]]')
             FROM licencas l JOIN pessoas p ON p.idPessoa = l.idPessoa WHERE p.cpfCnpj LIKE '11222333%');
SET @mooca = (SELECT GROUP_CONCAT(l.idLicenca ORDER BY l.idLicenca)
              FROM licencas l JOIN pessoas p ON p.idPessoa = l.idPessoa WHERE p.cpfCnpj = '11222333000262');
SET @santos = (SELECT GROUP_CONCAT(l.idLicenca ORDER BY l.idLicenca)
               FROM licencas l JOIN pessoas p ON p.idPessoa = l.idPessoa WHERE p.cpfCnpj = '11222333000343');
SET @n = (SELECT COUNT(*) FROM licencas l JOIN pessoas p ON p.idPessoa = l.idPessoa
          WHERE p.cpfCnpj LIKE '11222333%');
INSERT INTO liberacoes_log (quando, usuarioBanco, usuarioSistema, maquina, codigo, acao, licencas, anteriores, motivo)
VALUES
 (NOW(6) - INTERVAL 23 DAY - INTERVAL 5 HOUR, 'suporte@%', 'suporte3', 'PC-SUPORTE3', '11222333', 'N', @n, @raiz,
  'Inadimplente: boleto de novembro em aberto'),
 (NOW(6) - INTERVAL 16 DAY - INTERVAL 2 HOUR, 'suporte@%', 'suporte1', 'PC-SUPORTE1', '11222333000262', 'S', 3,
  CONCAT('[["N","', @mooca, '"]]'), 'Filial Mooca quitou o débito (chamado 48213)'),
 (NOW(6) - INTERVAL 16 DAY - INTERVAL 1 HOUR, 'suporte@%', 'suporte1', 'PC-SUPORTE1', '11222333000262', 'D', 3,
  CONCAT('[["S","', @mooca, '"]]'), NULL),
 (NOW(6) - INTERVAL 9 DAY - INTERVAL 4 HOUR, 'financeiro@%', 'marta', 'NOTE-FINANCEIRO', '11222333000262', 'S', 3,
  CONCAT('[["N","', @mooca, '"]]'), 'Pagamento confirmado pelo financeiro'),
 (NOW(6) - INTERVAL 2 DAY - INTERVAL 7 HOUR, 'suporte@%', 'suporte2', 'PC-SUPORTE2', '11222333000343', 'S', 2,
  CONCAT('[["N","', @santos, '"]]'), 'Liberar a versão 8.4 para a filial Santos'),
 (NOW(6) - INTERVAL 3 HOUR, 'suporte@%', 'suporte3', 'PC-SUPORTE3', '11222333', 'S', @n,
  REPLACE(@raiz, '"S"', '"N"'), 'Acordo de pagamento assinado');
SQL
TARVELO_CONFIG="$dir/tarvelo.ini" QT_QPA_PLATFORM=offscreen \
    build/tarvelo_screenshot docs/historico.png "$code" historico
echo "screenshot.sh: docs/historico.png" >&2
