#pragma once

#include "platform/Clock.h"

namespace postwarden::test {

// A clock that shows whatever time the test sets.
class FixedClock final : public Clock {
  public:
    explicit FixedClock(QDateTime at = QDateTime(QDate(2002, 10, 20), QTime(15, 4, 5))) : at(std::move(at)) {}
    QDateTime now() const override { return at; }
    QDateTime at;
};

} // namespace postwarden::test
