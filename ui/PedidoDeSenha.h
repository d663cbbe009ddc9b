#pragma once

#include "SessionPassword.h"
#include "TfrmSenha.h"

// The program's password prompt for a connection: the password dialog, over the active window.
class PedidoDeSenha : public SessionPassword::Prompt
{
public:
    SessionPassword::Reply Ask(const SessionPassword::Request& pedido) override { return TfrmSenha::Pedir(pedido); }
};
