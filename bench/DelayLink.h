#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <thread>

// A network link of the benchmark's own between a client and the server: a TCP relay on a free
// port of 127.0.0.1 that holds every byte for half a round trip in each direction, and may cap
// each direction's rate, as a desk far from its server sees the wire (a WAN or a VPN). Runs on a
// thread of its own, so the client it serves can block on its calls.
class DelayLink
{
public:
    // Relays every connection to 127.0.0.1:target. roundTripMs: the delay a request and its answer
    // add together; bitsPerSecond 0: no cap.
    DelayLink(quint16 target, double roundTripMs, double bitsPerSecond = 0);
    ~DelayLink();
    DelayLink(const DelayLink&) = delete;
    DelayLink& operator=(const DelayLink&) = delete;

    quint16 port() const { return m_port; }

private:
    void run();

    quint16 m_target;
    double m_oneWayMs;
    double m_bytesPerMs;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
