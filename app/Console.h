#pragma once

// A saída padrão de um programa iniciado num console chega a esse console. No Windows um programa
// com janelas não tem console próprio: "tarvelo --version" digitado no cmd ou no PowerShell não
// mostraria nada.
void UsarConsoleDoChamador();
