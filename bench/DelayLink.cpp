/*
 * Relays loopback TCP connections through timed queues, so that bytes arrive late and, if asked,
 * at a capped rate. The constructor binds a listener, learns its port and starts one thread; run()
 * then accepts, reads, waits and sends in a single poll loop. A chunk read from one socket is
 * stamped with its due time, queued in its Direction and sent to the opposite socket once that
 * time has passed. The pairs and their queues belong to that thread, so they need no lock; the
 * destructor reaches it through the atomic m_stop and the wake pipe.
 */
#include "DelayLink.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Steady clock, so a change of the system's time can't move a due moment. The fraction is kept
// because delays may be shorter than a millisecond.
double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reading stops while this much waits on the wire in one direction, as a real link's buffers fill.
constexpr std::size_t kMaxQueued = 4u << 20;

void nonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Nagle's algorithm could hold small writes back and add a delay beyond the one asked for.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One direction of one connection: what was read from `from`, waiting for its time to reach `to`.
struct Direction
{
    int from = -1;
    int to = -1;
    struct Chunk
    {
        double dueMs;
        QByteArray bytes;
    };
    // Due times never decrease from front to back, so the front chunk alone tells whether
    // something can go.
    std::deque<Chunk> queue;
    // Bytes held in queue, kept in step by run(): it adds what it reads and subtracts what it
    // sends.
    std::size_t queued = 0;
    double linkFreeMs = 0; // when the capped link has sent what it holds
    bool ended = false;    // `from` has closed; `to` is shut once the queue is empty
    bool shut = false;
};

// The two directions share two sockets: up.from is down.to, and down.from is up.to. Closing both
// `from` ends therefore closes each socket once.
struct Pair
{
    Direction up;   // client -> server
    Direction down; // server -> client
    bool dead = false;
};

} // namespace

// A round trip of 50 ms becomes 25 each way. The rate is kept in bytes per millisecond: 10,000,000
// bits/s gives 1,250.
DelayLink::DelayLink(quint16 target, double roundTripMs, double bitsPerSecond)
    : m_target(target)
    , m_oneWayMs(roundTripMs / 2)
    , m_bytesPerMs(bitsPerSecond > 0 ? bitsPerSecond / 8 / 1000 : 0)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the system pick a free one, which getsockname() reports below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(m_wake) != 0)
        throw std::runtime_error("não foi possível abrir o enlace com atraso");
    m_port = ntohs(address.sin_port);
    nonBlocking(m_listener);
    // Started last, because run() uses the listener, the pipe and the rates from its first pass.
    m_thread = std::thread([this] { run(); });
}

DelayLink::~DelayLink()
{
    // Set before the byte is written, so the loop it wakes finds the flag. The join comes before
    // the closes because run() still polls these descriptors.
    m_stop = true;
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(m_wake[1], &byte, 1);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void DelayLink::run()
{
    // Held by pointer so that a Direction keeps its address when the vector grows: accepting adds
    // pairs while `readers` still points into earlier ones.
    std::vector<std::unique_ptr<Pair>> pairs;
    auto closePair = [](Pair& pair) {
        ::close(pair.up.from);
        ::close(pair.down.from);
        pair.dead = true;
    };
    while (!m_stop) {
        const double now = nowMs();
        // Deliver what is due; note the next moment something will be.
        double nextDue = -1;
        for (auto& pair : pairs) {
            for (Direction* d : {&pair->up, &pair->down}) {
                while (!pair->dead && !d->queue.empty() && d->queue.front().dueMs <= now) {
                    QByteArray& bytes = d->queue.front().bytes;
                    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and end
                    // the process instead of returning an error.
                    const ssize_t sent = ::send(d->to, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL);
                    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break;
                    if (sent < 0) {
                        closePair(*pair);
                        break;
                    }
                    // After a partial send the rest stays at the front, already due, and the poll
                    // below waits for room with POLLOUT.
                    d->queued -= std::size_t(sent);
                    bytes.remove(0, sent);
                    if (!bytes.isEmpty())
                        break;
                    d->queue.pop_front();
                }
                // The close is passed on after the last queued byte, and for this direction alone:
                // the other may still carry an answer.
                if (!pair->dead && d->ended && d->queue.empty() && !d->shut) {
                    ::shutdown(d->to, SHUT_WR);
                    d->shut = true;
                }
                if (!pair->dead && !d->queue.empty() && d->queue.front().dueMs > now)
                    nextDue = nextDue < 0 ? d->queue.front().dueMs : std::min(nextDue, d->queue.front().dueMs);
            }
            if (!pair->dead && pair->up.shut && pair->down.shut)
                closePair(*pair);
        }
        // Closed descriptors must leave before the poll list is built, since the system may reuse
        // their numbers.
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const auto& p) { return p->dead; }), pairs.end());

        std::vector<pollfd> fds;
        std::vector<std::pair<Direction*, std::size_t>> readers; // and its entry in fds
        fds.push_back({m_wake[0], POLLIN, 0});
        fds.push_back({m_listener, POLLIN, 0});
        for (auto& pair : pairs) {
            for (Direction* d : {&pair->up, &pair->down}) {
                short events = 0;
                // The limit is tested before a read, so a queue can pass it by up to one buffer.
                if (!d->ended && d->queued < kMaxQueued)
                    events |= POLLIN;
                // The index is stored because the optional POLLOUT entries below make the spacing
                // uneven.
                readers.push_back({d, fds.size()});
                fds.push_back({d->from, events, 0});
                // Due but not yet taken by the other side.
                if (!d->queue.empty() && d->queue.front().dueMs <= now)
                    fds.push_back({d->to, POLLOUT, 0});
            }
        }
        // Rounded up so the loop doesn't wake early and spin: a chunk due in 2.3 ms gives a wait
        // of 3. With nothing pending, it waits 100.
        const int timeout = nextDue < 0 ? 100 : std::max(0, int(std::ceil(nextDue - nowMs())));
        if (::poll(fds.data(), nfds_t(fds.size()), std::min(timeout, 100)) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN) {
            // Takes all waiting connections; the listener is non-blocking, so accept() fails once
            // none is left.
            for (;;) {
                const int client = ::accept(m_listener, nullptr, nullptr);
                if (client < 0)
                    break;
                const int server = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(m_target);
                // The connect runs while the socket still blocks, so its result is final here. If
                // it fails, the client sees its connection closed.
                if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    ::close(client);
                    if (server >= 0)
                        ::close(server);
                    continue;
                }
                nonBlocking(client);
                nonBlocking(server);
                auto pair = std::make_unique<Pair>();
                pair->up.from = client;
                pair->up.to = server;
                pair->down.from = server;
                pair->down.to = client;
                pairs.push_back(std::move(pair));
            }
        }
        for (const auto& [d, entry] : readers) {
            const short revents = fds[entry].revents;
            if (!(revents & (POLLIN | POLLHUP | POLLERR)) || d->ended)
                continue;
            char buffer[65536];
            const ssize_t got = ::recv(d->from, buffer, sizeof buffer, 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            // A close and a read error end the direction alike; what is already queued is still
            // delivered.
            if (got <= 0) {
                d->ended = true;
                continue;
            }
            // At 1,250 bytes/ms and 25 ms one way, two chunks of 12,500 bytes read at 0 leave at
            // 10 and 20 and are due at 35 and 45.
            const double at = nowMs();
            double leaves = at;
            if (m_bytesPerMs > 0) {
                // The capped link sends one chunk after another.
                leaves = std::max(at, d->linkFreeMs) + double(got) / m_bytesPerMs;
                d->linkFreeMs = leaves;
            }
            d->queue.push_back({leaves + m_oneWayMs, QByteArray(buffer, got)});
            d->queued += std::size_t(got);
        }
    }
    for (auto& pair : pairs)
        if (!pair->dead)
            closePair(*pair);
}
