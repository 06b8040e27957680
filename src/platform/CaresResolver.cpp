#include "platform/CaresResolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <coroutine>
#include <cstring>
#include <mutex>
#include <netdb.h>

namespace postwarden {

namespace {

// c-ares tries each server this long per attempt; a silent zone is given up after a few seconds.
constexpr int attemptMs = 1500;
constexpr int attempts = 2;

struct CallbackArg {
    CaresResolver* resolver;
    quint64 id;
};

} // namespace

// One look-up in flight: its answer, its time limit and the coroutine that awaits it.
struct CaresResolver::Pending final {
    bool done = false;
    std::optional<QHostAddress> address;
    qint64 deadline = 0; // on m_clock
    std::coroutine_handle<> waiter;

    struct Awaiter {
        Pending* pending;
        bool await_ready() const noexcept { return pending->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
        std::optional<QHostAddress> await_resume() const { return pending->address; }
    };
};

CaresResolver::CaresResolver(QObject* parent) : QObject(parent) {
    init(nullptr, 0);
}

CaresResolver::CaresResolver(const QHostAddress& server, quint16 port, QObject* parent) : QObject(parent) {
    init(&server, port);
}

void CaresResolver::init(const QHostAddress* server, quint16 port) {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });

    m_clock.start();
    m_timeouts.setSingleShot(true);
    connect(&m_timeouts, &QTimer::timeout, this, [this] { process(ARES_SOCKET_BAD, ARES_SOCKET_BAD); });
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &CaresResolver::expireDeadlines);

    ares_options options{};
    int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS;
    // One socket for the whole run, rather than a new one (and its notifiers) each time the
    // look-ups of a message are all answered.
    options.flags = ARES_FLAG_STAYOPEN;
    options.sock_state_cb = &CaresResolver::onSocketState;
    options.sock_state_cb_data = this;
    options.timeout = attemptMs;
    options.tries = attempts;
    char dnsOnly[] = "b";
    if (server) {
        options.lookups = dnsOnly;
        mask |= ARES_OPT_LOOKUPS;
    }
    ares_channel channel = nullptr;
    if (ares_init_options(&channel, &options, mask) != ARES_SUCCESS)
        return;
    ares_set_socket_functions(channel, &CaresSockets::functions(), &m_socketCalls);
    m_channel = channel;
    if (server) {
        ares_addr_port_node node{};
        node.family = AF_INET;
        const quint32 ip = htonl(server->toIPv4Address());
        std::memcpy(&node.addr.addr4, &ip, sizeof ip);
        node.udp_port = port;
        node.tcp_port = port;
        if (ares_set_servers_ports(m_channel, &node) != ARES_SUCCESS) {
            ares_destroy(m_channel);
            m_channel = nullptr;
        }
    }
}

CaresResolver::~CaresResolver() {
    if (m_channel) {
        // Outstanding callbacks run inside ares_destroy; they find their look-ups gone.
        auto* channel = m_channel;
        m_channel = nullptr;
        ares_destroy(channel);
    }
    m_sockets.clear();
    // Whoever still waits learns that no answer came.
    const auto pending = std::exchange(m_pending, {});
    for (const auto& p : pending) {
        p->done = true;
        if (const auto h = std::exchange(p->waiter, {}))
            h.resume();
    }
}

void CaresResolver::onSocketState(void* data, int fd, int readable, int writable) {
    auto* self = static_cast<CaresResolver*>(data);
    if (!self->m_channel)
        return;
    if (!readable && !writable) {
        // The notifiers may be the ones whose signal is being handled; retire them later.
        const auto it = self->m_sockets.find(fd);
        if (it != self->m_sockets.end()) {
            for (auto* n : {it->second.read.release(), it->second.write.release()}) {
                if (n) {
                    n->setEnabled(false);
                    n->deleteLater();
                }
            }
            self->m_sockets.erase(it);
        }
        return;
    }
    Notifiers& n = self->m_sockets[fd];
    if (!n.read) {
        n.read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(n.read.get(), &QSocketNotifier::activated, self,
                [self, fd] { self->process(fd, ARES_SOCKET_BAD); });
        n.write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        connect(n.write.get(), &QSocketNotifier::activated, self,
                [self, fd] { self->process(ARES_SOCKET_BAD, fd); });
    }
    n.read->setEnabled(readable != 0);
    n.write->setEnabled(writable != 0);
}

void CaresResolver::process(int readFd, int writeFd) {
    if (!m_channel)
        return;
    ares_process_fd(m_channel, readFd, writeFd);
    rearmTimer();
    resumeReady();
}

void CaresResolver::rearmTimer() {
    if (!m_channel)
        return;
    timeval tv{};
    timeval* next = ares_timeout(m_channel, nullptr, &tv);
    if (!next) {
        m_timeouts.stop();
        return;
    }
    const qint64 ms = static_cast<qint64>(next->tv_sec) * 1000 + next->tv_usec / 1000;
    const qint64 now = m_clock.elapsed();
    const qint64 due = now + std::max<qint64>(ms, 1);
    // A timer due no later is left to run: every look-up asked sets this, and most have later
    // times than the one waited for. Coming early, it finds nothing to do and sets itself anew.
    if (m_timeouts.isActive() && m_timeoutsDue <= due)
        return;
    m_timeoutsDue = due;
    m_timeouts.start(static_cast<int>(due - now));
}

void CaresResolver::onQueryResult(void* arg, int status, int, unsigned char* answer, int length) {
    const std::unique_ptr<CallbackArg> a(static_cast<CallbackArg*>(arg));
    if (!a->resolver->m_channel)
        return;
    std::optional<QHostAddress> address;
    if (status == ARES_SUCCESS) {
        ares_addrttl found[1];
        int count = 1;
        if (ares_parse_a_reply(answer, length, nullptr, found, &count) == ARES_SUCCESS && count > 0)
            address = QHostAddress(ntohl(found[0].ipaddr.s_addr));
    }
    a->resolver->finish(a->id, address);
}

void CaresResolver::finish(quint64 id, std::optional<QHostAddress> address) {
    const auto it = m_pending.find(id);
    if (it == m_pending.end() || (*it)->done)
        return;
    const std::shared_ptr<Pending> pending = *it;
    pending->done = true;
    pending->address = address;
    if (!pending->waiter) {
        m_pending.erase(it); // answered before anyone waited
        return;
    }
    // Resumed once c-ares's own processing has returned, never from inside it: all answers
    // read in one round resume in one go. Until then the look-up stays listed, so that a
    // resolver going away still resumes it.
    m_ready.push_back(id);
}

void CaresResolver::resumeReady() {
    // A resumed coroutine may start and finish look-ups of its own: they queue anew.
    const std::vector<quint64> ready = std::exchange(m_ready, {});
    for (const quint64 id : ready) {
        const auto p = m_pending.take(id);
        if (p) {
            if (const auto h = std::exchange(p->waiter, {}))
                h.resume();
        }
    }
}

void CaresResolver::armDeadline(qint64 at) {
    if (m_deadline.isActive() && m_deadlineAt <= at)
        return;
    m_deadlineAt = at;
    m_deadline.start(static_cast<int>(std::max<qint64>(at - m_clock.elapsed(), 0)));
}

void CaresResolver::expireDeadlines() {
    const qint64 now = m_clock.elapsed();
    std::vector<quint64> expired;
    qint64 next = -1;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if ((*it)->done)
            continue;
        if ((*it)->deadline <= now)
            expired.push_back(it.key());
        else if (next < 0 || (*it)->deadline < next)
            next = (*it)->deadline;
    }
    for (const quint64 id : expired)
        finish(id, std::nullopt);
    if (next >= 0)
        armDeadline(next);
    resumeReady();
}

QCoro::Task<std::optional<QHostAddress>> CaresResolver::lookupIPv4(QString name,
                                                                   std::chrono::milliseconds limit) {
    if (!m_channel || name.isEmpty())
        co_return std::nullopt;
    auto pending = std::make_shared<Pending>();
    const quint64 id = m_nextId++;
    m_pending.insert(id, pending);
    pending->deadline = m_clock.elapsed() + limit.count();
    armDeadline(pending->deadline);
    const QByteArray host = name.toLatin1();
    // An address record asked of the name servers directly. The answer may come back at once
    // (a malformed name).
    ares_query(m_channel, host.constData(), 1 /* class IN */, 1 /* type A */, &CaresResolver::onQueryResult,
               new CallbackArg{this, id});
    rearmTimer();
    co_return co_await Pending::Awaiter{pending.get()};
}

} // namespace postwarden
