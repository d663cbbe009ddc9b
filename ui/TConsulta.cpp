/*
 * Passes the owner to QObject, which deletes children with their parent.
 */
#include "TConsulta.h"

TConsulta::TConsulta(QObject* AOwner)
    : QObject(AOwner)
{
}
