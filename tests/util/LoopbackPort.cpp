/*
 * Binds a TCP socket on the loopback, then either listens without accepting or closes it, leaving
 * a port number that nothing of its own listens on.
 */
#include "LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackPort::LoopbackPort(bool listening)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (listening) {
        ::listen(m_socket, 8);
    } else {
        ::close(m_socket);
        m_socket = -1;
    }
}

LoopbackPort::~LoopbackPort()
{
    if (m_socket >= 0)
        ::close(m_socket);
}
