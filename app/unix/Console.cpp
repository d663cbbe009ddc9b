#include "Console.h"

// No Unix a saída padrão é sempre a do terminal (ou a redirecionada) que iniciou o programa.
void UsarConsoleDoChamador()
{
}
