#pragma once

class QWidget;

namespace postwarden {

// The program's windows are white on black.
class BlackWindow final {
  public:
    static void paint(QWidget* window);
    static void centre(QWidget* window);
};

} // namespace postwarden
