#include "ui/Twips.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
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
    const QSize room = roomOnScreen(window);
    if (!window->layout() || (size.width() <= room.width() && size.height() <= room.height())) {
        window->setFixedSize(size);
        return size;
    }
    // Larger than the screen: the window takes the screen's size and its contents, kept at
    // their own size, scroll inside it, so that every button can still be reached.
    // Moving the contents takes the keyboard from where the window put it: it goes back there.
    QWidget* const focused = window->focusWidget();
    auto* contents = new QWidget();
    contents->setPalette(window->palette());
    contents->setAutoFillBackground(true);
    contents->setLayout(window->layout()); // the layout moves, with its widgets
    contents->setFixedSize(size);
    auto* scroll = new QScrollArea(window);
    scroll->setObjectName(QStringLiteral("screenFit"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setPalette(window->palette());
    scroll->setWidget(contents);
    // The keyboard goes from control to control, and the area follows it; the area itself is
    // no stop of its own, where arrow keys meant for the window would scroll it instead.
    scroll->setFocusPolicy(Qt::NoFocus);
    if (focused)
        focused->setFocus();
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    // A scroll bar along one side takes room from the other: the window grows by its width
    // there, as far as the screen allows, so that nothing hides under it.
    const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    QSize fitted = size.boundedTo(room);
    if (size.width() > room.width())
        fitted.setHeight(qMin(room.height(), fitted.height() + bar));
    if (size.height() > room.height())
        fitted.setWidth(qMin(room.width(), fitted.width() + bar));
    window->setFixedSize(fitted);
    return fitted;
}

QSize Twips::roomOnScreen(const QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    // The title bar and the frame the window manager adds take their part of the screen too.
    const int titleBar = window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8;
    return screen->availableGeometry().size() - QSize(8, titleBar);
}

} // namespace postwarden
