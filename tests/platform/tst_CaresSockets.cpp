// The socket calls c-ares makes through Postwarden, with UDP answers read in batches, on real
// loopback sockets.

#include "platform/CaresSockets.h"

#include <QtTest>
#include <ares.h>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

using namespace postwarden;

namespace {

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

quint16 portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

class TestCaresSockets final : public QObject {
    Q_OBJECT

    CaresSockets m_sockets;
    const ares_socket_functions& m_calls = CaresSockets::functions();

    // A UDP socket opened through the calls, bound to a free loopback port, that never blocks.
    int openBound() {
        const int fd = m_calls.asocket(AF_INET, SOCK_DGRAM, 0, &m_sockets);
        const sockaddr_in address = loopback(0);
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }

    // Reads one datagram through the calls: its bytes, or nothing with errno set.
    std::optional<QByteArray> read(int fd, std::size_t room = 4097, quint16* fromPort = nullptr) {
        QByteArray data(static_cast<qsizetype>(room), '\0');
        sockaddr_storage from{};
        ares_socklen_t fromLength = sizeof from;
        const auto got = m_calls.arecvfrom(fd, data.data(), room, 0, reinterpret_cast<sockaddr*>(&from),
                                           &fromLength, &m_sockets);
        if (got < 0)
            return std::nullopt;
        if (fromPort)
            *fromPort = ntohs(reinterpret_cast<const sockaddr_in*>(&from)->sin_port);
        data.truncate(got);
        return data;
    }

  private Q_SLOTS:
    // More answers than one batch holds come in order, each with its sender, and the read after
    // the last tells that none is left.
    void answersComeInOrderAcrossBatches() {
        const int receiver = openBound();
        const int sender = openBound();
        const sockaddr_in to = loopback(portOf(receiver));
        for (int i = 0; i < 11; ++i) {
            const QByteArray payload = "answer " + QByteArray::number(i);
            QCOMPARE(sendto(sender, payload.constData(), size_t(payload.size()), 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to),
                     ssize_t(payload.size()));
        }
        for (int i = 0; i < 11; ++i) {
            quint16 fromPort = 0;
            const auto got = read(receiver, 4097, &fromPort);
            QVERIFY2(got, qPrintable(QString::number(i)));
            QCOMPARE(*got, "answer " + QByteArray::number(i));
            QCOMPARE(fromPort, portOf(sender));
        }
        errno = 0;
        QVERIFY(!read(receiver));
        QCOMPARE(errno, EAGAIN);

        // An answer that comes later is read, after a read that found none.
        errno = 0;
        QVERIFY(!read(receiver));
        QCOMPARE(errno, EAGAIN);
        QCOMPARE(sendto(sender, "late", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), ssize_t(4));
        QCOMPARE(read(receiver).value_or("nothing"), QByteArray("late"));

        // A round of reads ends at the first that finds none: an answer arriving after the batch
        // was taken waits for the next round, which the socket's notifier starts.
        QCOMPARE(sendto(sender, "0123456789", 10, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                 ssize_t(10));
        errno = 0;
        QVERIFY(!read(receiver));
        QCOMPARE(errno, EAGAIN);
        // An answer longer than the caller's room is cut to it, as the socket would cut it.
        QCOMPARE(read(receiver, 4).value_or("nothing"), QByteArray("0123"));

        QCOMPARE(m_calls.aclose(sender, &m_sockets), 0);
        QCOMPARE(m_calls.aclose(receiver, &m_sockets), 0);
    }

    // A closed socket's unread answers are dropped with it: a new socket that gets the same
    // number starts empty.
    void closingDropsWhatWasUnread() {
        const int receiver = openBound();
        const int sender = openBound();
        const sockaddr_in to = loopback(portOf(receiver));
        for (const char* payload : {"first", "second"})
            sendto(sender, payload, std::strlen(payload), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        QCOMPARE(read(receiver).value_or("nothing"), QByteArray("first"));
        QCOMPARE(m_calls.aclose(receiver, &m_sockets), 0);

        const int again = openBound();
        QCOMPARE(again, receiver); // the lowest free number comes back
        errno = 0;
        QVERIFY(!read(again));
        QCOMPARE(errno, EAGAIN);
        m_calls.aclose(again, &m_sockets);
        m_calls.aclose(sender, &m_sockets);
    }
};

QTEST_GUILESS_MAIN(TestCaresSockets)
#include "tst_CaresSockets.moc"
