/*
 * Keeps a write to a closed connection from ending the process.
 */
#include "Sinais.h"

#include <csignal>

void IgnorarConexaoFechada()
{
    // Such a write now fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}
