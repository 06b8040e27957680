#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <sys/uio.h>

struct ares_socket_functions;

namespace postwarden {

// The socket calls c-ares makes, with its UDP answers read in batches. c-ares reads one
// datagram per call and then once more to learn that none is left; here one call takes every
// answer waiting on the socket, the following reads are served from that batch, and when the
// batch had room to spare the closing read is answered at once. An answer arriving later wakes
// the socket's notifier again, so nothing waits longer than before.
class CaresSockets final {
  public:
    CaresSockets();
    ~CaresSockets();
    CaresSockets(const CaresSockets&) = delete;
    CaresSockets& operator=(const CaresSockets&) = delete;

    // The table for ares_set_socket_functions, with this object as its user data.
    static const ares_socket_functions& functions();

  private:
    static constexpr int batchSize = 8;
    // Room for the largest answer c-ares reads over UDP, and one byte more.
    static constexpr std::size_t datagramSize = 4097;

    struct Inbox;
    Inbox& inboxFor(int fd);
    long receive(int fd, void* data, std::size_t length, int flags, void* from, unsigned* fromLength);
    void forget(int fd);

    static int openSocket(int domain, int type, int protocol, void* self);
    static int closeSocket(int fd, void* self);
    static int connectSocket(int fd, const sockaddr* address, unsigned length, void* self);
    static long receiveFrom(int fd, void* data, std::size_t length, int flags, sockaddr* from,
                            unsigned* fromLength, void* self);
    static long sendVector(int fd, const iovec* vector, int count, void* self);

    std::map<int, std::unique_ptr<Inbox>> m_inboxes;
};

} // namespace postwarden
