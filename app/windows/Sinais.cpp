#include "Sinais.h"

// No Windows, escrever num socket que o servidor fechou só devolve um erro.
void IgnorarConexaoFechada()
{
}
