#pragma once

// Um servidor que cai no meio de uma escrita deve virar uma mensagem de erro, não o fim do
// programa (o SIGPIPE do Unix; o Windows não tem esse sinal).
void IgnorarConexaoFechada();
