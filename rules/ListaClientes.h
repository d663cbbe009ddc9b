#pragma once

#include <QStringList>

// The SELECTs of the two client pickers ("Lista Auxiliar de Clientes"), searched through :Filtro:
// all customers, and those with released updates.
QStringList ClientesSelect();
QStringList LiberadosSelect();
