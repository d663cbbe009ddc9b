/*
 * Gives the shared user identifier its single definition.
 */
#include "UConstantes.h"

// Starts empty; TlstAuxiliar::nomeConsulta builds it into the configuration key.
QString IdUsu;
