#pragma once

#include "platform/CaresSockets.h"
#include "platform/DnsResolver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

struct ares_channeldata;

namespace postwarden {

// Look-ups through c-ares, driven by the Qt event loop: c-ares tells which of its sockets
// to watch, socket notifiers and one timer hand the events back to it.
class CaresResolver final : public QObject, public DnsResolver {
    Q_OBJECT
  public:
    // The machine's resolver configuration (resolv.conf, hosts file).
    explicit CaresResolver(QObject* parent = nullptr);
    // Only the given name server, on the given port; the hosts file is not read.
    CaresResolver(const QHostAddress& server, quint16 port, QObject* parent = nullptr);
    ~CaresResolver() override;

    bool isValid() const { return m_channel != nullptr; }

    QCoro::Task<std::optional<QHostAddress>> lookupIPv4(QString name,
                                                        std::chrono::milliseconds limit) override;

  private:
    struct Pending;
    struct Notifiers {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };

    void init(const QHostAddress* server, quint16 port);
    static void onSocketState(void* data, int fd, int readable, int writable);
    static void onQueryResult(void* arg, int status, int timeouts, unsigned char* answer, int length);
    void process(int readFd, int writeFd);
    void rearmTimer();
    void finish(quint64 id, std::optional<QHostAddress> address);
    void resumeReady();
    // The time limits of all look-ups share one timer, set for the nearest.
    void armDeadline(qint64 at);
    void expireDeadlines();

    // The socket calls c-ares makes; it closes its sockets through them when it is destroyed.
    CaresSockets m_socketCalls;
    ares_channeldata* m_channel = nullptr;
    std::map<int, Notifiers> m_sockets;
    QTimer m_timeouts;
    // When m_timeouts is due, on m_clock.
    qint64 m_timeoutsDue = 0;
    QTimer m_deadline;
    qint64 m_deadlineAt = 0;
    QElapsedTimer m_clock;
    quint64 m_nextId = 1;
    QHash<quint64, std::shared_ptr<Pending>> m_pending;
    // Answered look-ups whose waiters resume together, once c-ares has returned.
    std::vector<quint64> m_ready;
};

} // namespace postwarden
