#pragma once

namespace postwarden {

// The three tables that hold messages: accepted, rejected, and waiting for the user's decision.
enum class MessageTable { ValidEmail, RejectedEmail, PendingEmail };

} // namespace postwarden
