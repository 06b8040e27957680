#pragma once

#include <QSize>

class QWidget;

namespace postwarden {

// Window and column sizes are given in twips, 1/1440 inch; on screen they become
// device-independent pixels at the screen's logical resolution, so that they scale with it.
class Twips final {
  public:
    static int toPixels(int twips, const QWidget* widget);
    static QSize toPixels(int widthTwips, int heightTwips, const QWidget* widget);
    // The fixed size of a window: its size in twips, grown where its contents need more, so
    // that nothing is cut off at any scale or font. A window larger than the room on its screen
    // gets the room's size instead, and its contents scroll inside it.
    static QSize fixedSize(int widthTwips, int heightTwips, QWidget* window);
    // What a window may take of its screen's available area, its frame left aside.
    static QSize roomOnScreen(const QWidget* window);
};

} // namespace postwarden
