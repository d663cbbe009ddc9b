#pragma once

#include "Cases.h"

// Many windowless desks on one server at once: each runs the release rules on a session of its
// own, in a thread of its own, and the audit trail is checked against what each desk was told.
namespace DeskCases {

// Arguments: desks (how many), pace ("person": one action a second each, on a few shared roots;
// "fast": one after another, on many roots), seconds, roots (how many CNPJ roots to draw from).
QJsonObject run(const CaseContext& context);

} // namespace DeskCases
