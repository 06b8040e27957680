#pragma once

#include <QAbstractSocket>

namespace postwarden {

// The numbered connection states that the program tests and writes to its log.
enum class SocketState : int {
    Closed = 0,
    Open = 1,
    Listening = 2,
    ConnectionPending = 3,
    ResolvingHost = 4,
    HostResolved = 5,
    Connecting = 6,
    Connected = 7,
    Closing = 8,
    Error = 9,
};

inline int stateNumber(SocketState s) {
    return static_cast<int>(s);
}

SocketState socketStateOf(QAbstractSocket::SocketState qtState, bool inError);

} // namespace postwarden
