#include "platform/CaresSockets.h"

#include <ares.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace postwarden {

// The datagrams of one UDP socket read in the last batch, and how far they have been handed on.
struct CaresSockets::Inbox {
    std::array<std::array<unsigned char, datagramSize>, batchSize> data{};
    std::array<sockaddr_storage, batchSize> from{};
    std::array<iovec, batchSize> vectors{};
    std::array<mmsghdr, batchSize> headers{};
    int count = 0;
    int next = 0;
    // The last batch left room: the socket had nothing more at that moment.
    bool drained = false;
};

CaresSockets::CaresSockets() = default;
CaresSockets::~CaresSockets() = default;

const ares_socket_functions& CaresSockets::functions() {
    static const ares_socket_functions table = {
        [](int domain, int type, int protocol, void* self) -> ares_socket_t {
            return openSocket(domain, type, protocol, self);
        },
        [](ares_socket_t fd, void* self) { return closeSocket(fd, self); },
        [](ares_socket_t fd, const sockaddr* address, ares_socklen_t length, void* self) {
            return connectSocket(fd, address, length, self);
        },
        [](ares_socket_t fd, void* data, size_t length, int flags, sockaddr* from, ares_socklen_t* fromLength,
           void* self) -> ares_ssize_t { return receiveFrom(fd, data, length, flags, from, fromLength, self); },
        [](ares_socket_t fd, const iovec* vector, int count, void* self) -> ares_ssize_t {
            return sendVector(fd, vector, count, self);
        },
    };
    return table;
}

CaresSockets::Inbox& CaresSockets::inboxFor(int fd) {
    auto& inbox = m_inboxes[fd];
    if (!inbox)
        inbox = std::make_unique<Inbox>();
    return *inbox;
}

void CaresSockets::forget(int fd) {
    m_inboxes.erase(fd);
}

long CaresSockets::receive(int fd, void* data, std::size_t length, int flags, void* from, unsigned* fromLength) {
    Inbox& inbox = inboxFor(fd);
    if (inbox.next == inbox.count) {
        if (inbox.drained) {
            // The batch emptied the socket; a later answer raises the notifier again.
            inbox.drained = false;
            errno = EAGAIN;
            return -1;
        }
        for (int i = 0; i < batchSize; ++i) {
            inbox.vectors[static_cast<std::size_t>(i)] = {inbox.data[static_cast<std::size_t>(i)].data(), datagramSize};
            msghdr& header = inbox.headers[static_cast<std::size_t>(i)].msg_hdr;
            header = {};
            header.msg_name = &inbox.from[static_cast<std::size_t>(i)];
            header.msg_namelen = sizeof(sockaddr_storage);
            header.msg_iov = &inbox.vectors[static_cast<std::size_t>(i)];
            header.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(fd, inbox.headers.data(), batchSize, flags | MSG_DONTWAIT, nullptr);
        if (got <= 0) {
            inbox.count = inbox.next = 0;
            if (got == 0)
                errno = EAGAIN;
            return -1;
        }
        inbox.count = got;
        inbox.next = 0;
        inbox.drained = got < batchSize;
    }
    const auto i = static_cast<std::size_t>(inbox.next++);
    const std::size_t size = std::min<std::size_t>(inbox.headers[i].msg_len, length);
    std::memcpy(data, inbox.data[i].data(), size);
    if (from && fromLength) {
        const unsigned nameLength = std::min<unsigned>(inbox.headers[i].msg_hdr.msg_namelen, *fromLength);
        std::memcpy(from, &inbox.from[i], nameLength);
        *fromLength = inbox.headers[i].msg_hdr.msg_namelen;
    }
    return static_cast<long>(size);
}

int CaresSockets::openSocket(int domain, int type, int protocol, void*) {
    return ::socket(domain, type, protocol);
}

int CaresSockets::closeSocket(int fd, void* self) {
    static_cast<CaresSockets*>(self)->forget(fd);
    return ::close(fd);
}

int CaresSockets::connectSocket(int fd, const sockaddr* address, unsigned length, void*) {
    return ::connect(fd, address, length);
}

long CaresSockets::receiveFrom(int fd, void* data, std::size_t length, int flags, sockaddr* from,
                               unsigned* fromLength, void* self) {
    // Stream sockets (TCP, for long answers) are read as they come.
    if (!from)
        return ::recv(fd, data, length, flags);
    return static_cast<CaresSockets*>(self)->receive(fd, data, length, flags, from, fromLength);
}

long CaresSockets::sendVector(int fd, const iovec* vector, int count, void*) {
    return ::writev(fd, vector, count);
}

} // namespace postwarden
