#include "ui/Twips.h"

#include <QLayout>
#include <QWidget>

namespace postwarden {

int Twips::toPixels(int twips, const QWidget* widget) {
    const int dpi = widget ? widget->logicalDpiX() : 96;
    return (twips * dpi + 720) / 1440;
}

QSize Twips::toPixels(int widthTwips, int heightTwips, const QWidget* widget) {
    const int dpiX = widget ? widget->logicalDpiX() : 96;
    const int dpiY = widget ? widget->logicalDpiY() : 96;
    return {(widthTwips * dpiX + 720) / 1440, (heightTwips * dpiY + 720) / 1440};
}

QSize Twips::fixedSize(int widthTwips, int heightTwips, QWidget* window) {
    QSize size = toPixels(widthTwips, heightTwips, window);
    if (window->layout())
        size = size.expandedTo(window->layout()->minimumSize());
    window->setFixedSize(size);
    return size;
}

} // namespace postwarden
