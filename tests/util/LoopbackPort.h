#pragma once

#include <QtGlobal>

// A TCP port on the loopback. Listening, the kernel completes every connection and nobody ever
// answers, as with a hung server; closed, connections are refused.
class LoopbackPort
{
public:
    explicit LoopbackPort(bool listening);
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    quint16 port() const { return m_port; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
};
