#pragma once

#include <QList>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A TCP forwarder on the loopback that hands each new connection to the next of its backend
// ports in turn, as a load balancer in front of several servers does: two sessions opened
// through it one after the other reach two different servers.
class RoundRobinProxy
{
public:
    explicit RoundRobinProxy(const QList<quint16>& backends);
    ~RoundRobinProxy();
    RoundRobinProxy(const RoundRobinProxy&) = delete;
    RoundRobinProxy& operator=(const RoundRobinProxy&) = delete;
    quint16 port() const { return m_port; }
    // From now on, what the servers send on the connections open now is dropped: those sessions
    // run whatever reaches the server, and their clients never hear of it. Later connections are
    // forwarded as usual.
    void muteReplies();
    // From now on, new connections get a session id of the proxy's own in the server's greeting, as
    // a pooling proxy (ProxySQL, MaxScale) gives: the client's idea of its session id is not the
    // server's.
    void numberSessionsItself() { m_ownIds = true; }

private:
    void acceptLoop();

    QList<quint16> m_backends;
    int m_listen = -1;
    quint16 m_port = 0;
    int m_next = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_ownIds{false};
    std::mutex m_mutex;
    std::vector<int> m_sockets;
    std::vector<std::unique_ptr<std::atomic<bool>>> m_muted; // one per connection, for its replies
    std::vector<std::thread> m_pumps;
    std::thread m_acceptor;
};
