#include "Console.h"

#include <windows.h>

#include <cstdio>

void UsarConsoleDoChamador()
{
    // Redirecionada (a um arquivo, a um pipe), a saída já tem para onde ir.
    const HANDLE saida = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (saida != nullptr && saida != INVALID_HANDLE_VALUE)
        return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!std::freopen("CONOUT$", "w", stdout) || !std::freopen("CONOUT$", "w", stderr))
        return;
}
