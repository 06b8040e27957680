// Windows larger than the screen: they open at the screen's size and their contents scroll;
// windows that fit keep their design size and no scroll area. Either way the keyboard starts
// where the window put it, and Tab goes from control to control.

#include "ui/Twips.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

using namespace postwarden;

class TestScreenFit final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void windowFitsItsScreen_data();
    void windowFitsItsScreen();
};

void TestScreenFit::windowFitsItsScreen_data() {
    QTest::addColumn<double>("widthShare");
    QTest::addColumn<double>("heightShare");
    QTest::newRow("half the screen") << 0.5 << 0.5;
    QTest::newRow("too wide") << 1.6 << 0.5;
    QTest::newRow("too high") << 0.5 << 1.6;
    QTest::newRow("both") << 1.7 << 2.0;
}

void TestScreenFit::windowFitsItsScreen() {
    QFETCH(double, widthShare);
    QFETCH(double, heightShare);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Contents"), &window));
    auto* help = new QPushButton(QStringLiteral("Help"), &window);
    layout->addWidget(help);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    layout->addStretch();
    auto* exit = new QPushButton(QStringLiteral("Exit"), &window);
    layout->addWidget(exit);
    // Not the first control: the window chose it.
    field->setFocus();

    const QSize room = Twips::roomOnScreen(&window);
    const int dpiX = window.logicalDpiX();
    const int dpiY = window.logicalDpiY();
    const QSize design(int(room.width() * widthShare), int(room.height() * heightShare));
    const QSize got = Twips::fixedSize(design.width() * 1440 / dpiX, design.height() * 1440 / dpiY, &window);
    const bool fits = widthShare <= 1 && heightShare <= 1;
    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("screenFit"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.size().width() <= room.width() && window.size().height() <= room.height());
    QCOMPARE(window.size(), got);
    QCOMPARE(window.minimumSize(), window.maximumSize());
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_COMPARE(QApplication::focusWidget(), field);
    for (QWidget* next :
         {static_cast<QWidget*>(exit), static_cast<QWidget*>(help), static_cast<QWidget*>(field)}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    if (fits) {
        QVERIFY(!scroll);
        QVERIFY(qAbs(got.width() - design.width()) <= 1 && qAbs(got.height() - design.height()) <= 1);
        return;
    }
    QVERIFY(scroll);
    // The contents keep the design size and every control, the Exit button too, is in them.
    QWidget* contents = scroll->widget();
    QVERIFY(qAbs(contents->width() - design.width()) <= 1 || design.width() <= room.width());
    QVERIFY(qAbs(contents->height() - design.height()) <= 1 || design.height() <= room.height());
    QCOMPARE(exit->parentWidget(), contents);
    // Scrolled to it, the Exit button shows inside the window.
    scroll->ensureWidgetVisible(exit);
    const QRect shown(exit->mapTo(&window, QPoint(0, 0)), exit->size());
    // (a button as wide as the contents shows a part of its width, all of its height)
    QVERIFY2(shown.top() >= 0 && shown.bottom() < window.height() && shown.intersects(window.rect()),
             qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                            .arg(shown.x())
                            .arg(shown.y())
                            .arg(shown.width())
                            .arg(shown.height())
                            .arg(window.width())
                            .arg(window.height())));
}

QTEST_MAIN(TestScreenFit)
#include "tst_screenfit.moc"
