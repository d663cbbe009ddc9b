/*
 * Listens on a free loopback port, connects each client to the next backend and copies bytes with
 * two threads per connection, one for each direction. The acceptor thread adds the sockets, mute
 * flags and pumps under m_mutex, which muteReplies() takes as well. Forwarded sockets are closed
 * only in the destructor, once the pumps have ended, so no thread works on a descriptor number
 * that has been reused.
 */
#include "RoundRobinProxy.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// The server's greeting, with the session id moved out of the server's range: a 4-byte packet
// header, the protocol version, the server's version text and its terminating zero, then the id.
void renumberSession(char* packet, ssize_t size)
{
    // The version text starts at byte 5, after the header and the protocol byte. A shorter packet
    // searches zero bytes, finds nothing and stays unchanged.
    const char* end = static_cast<const char*>(memchr(packet + 5, 0, size_t(qMax<ssize_t>(0, size - 5))));
    if (!end || end + 5 > packet + size)
        return;
    unsigned char* id = reinterpret_cast<unsigned char*>(const_cast<char*>(end) + 1);
    // Takes the low three bytes, least significant first: id 5 becomes 700005, written back as 65
    // AE 0A 00 in hexadecimal.
    const quint32 proxyId = 700000u + (quint32(id[0]) | quint32(id[1]) << 8 | quint32(id[2]) << 16);
    for (int i = 0; i < 4; ++i)
        id[i] = static_cast<unsigned char>(proxyId >> (8 * i));
}

// Copies one direction until its end, then passes the end on; while muted, drops what it reads.
void pump(int from, int to, const std::atomic<bool>* muted, bool renumber)
{
    char buffer[16384];
    for (bool first = true;; first = false) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0 && muted && *muted)
            return; // a path gone silent passes on no end either
        if (n <= 0)
            break;
        // Reading on while muted keeps the server from blocking on a full socket buffer.
        if (muted && *muted)
            continue;
        if (first && renumber)
            renumberSession(buffer, n);
        // send() may take only part of the data. MSG_NOSIGNAL turns a closed peer into an error
        // return instead of a SIGPIPE that would end the program.
        for (ssize_t sent = 0; sent < n;) {
            const ssize_t w = ::send(to, buffer + sent, size_t(n - sent), MSG_NOSIGNAL);
            if (w <= 0) {
                ::shutdown(from, SHUT_RDWR);
                return;
            }
            sent += w;
        }
    }
    ::shutdown(to, SHUT_WR);
}

} // namespace

RoundRobinProxy::RoundRobinProxy(const QList<quint16>& backends)
    : m_backends(backends)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listen, 16) != 0)
        qFatal("RoundRobinProxy: no listening socket");
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, since the thread uses m_listen at once.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

RoundRobinProxy::~RoundRobinProxy()
{
    // The shutdown wakes the blocked accept(). Joining the acceptor first means no pump or socket
    // is added while the lists below are walked.
    m_stopping = true;
    ::shutdown(m_listen, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listen);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int socket : m_sockets)
            ::shutdown(socket, SHUT_RDWR);
    }
    for (std::thread& pump : m_pumps)
        pump.join();
    for (int socket : m_sockets)
        ::close(socket);
}

void RoundRobinProxy::acceptLoop()
{
    while (!m_stopping) {
        const int client = ::accept(m_listen, nullptr, nullptr);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        // Only the acceptor thread touches m_next: two backends are taken as 0, 1, 0. The list
        // must not be empty, and a backend that refuses still uses up its turn.
        const sockaddr_in address = loopback(m_backends.value(m_next++ % m_backends.size()));
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sockets.push_back(client);
        m_sockets.push_back(server);
        // Held by pointer, so the address given to the pump stays valid when the vector grows.
        m_muted.push_back(std::make_unique<std::atomic<bool>>(false));
        m_pumps.emplace_back(pump, client, server, nullptr, false);
        m_pumps.emplace_back(pump, server, client, m_muted.back().get(), bool(m_ownIds));
    }
}

void RoundRobinProxy::muteReplies()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& muted : m_muted)
        *muted = true;
}
