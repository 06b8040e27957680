#include "platform/SocketState.h"

namespace postwarden {

SocketState socketStateOf(QAbstractSocket::SocketState qtState, bool inError) {
    switch (qtState) {
    case QAbstractSocket::UnconnectedState:
        return inError ? SocketState::Error : SocketState::Closed;
    case QAbstractSocket::HostLookupState:
        return SocketState::ResolvingHost;
    case QAbstractSocket::ConnectingState:
        return SocketState::Connecting;
    case QAbstractSocket::ConnectedState:
        return SocketState::Connected;
    case QAbstractSocket::BoundState:
        return SocketState::Open;
    case QAbstractSocket::ListeningState:
        return SocketState::Listening;
    case QAbstractSocket::ClosingState:
        return SocketState::Closing;
    }
    return SocketState::Error;
}

} // namespace postwarden
