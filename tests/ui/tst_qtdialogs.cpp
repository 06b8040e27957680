// The real Qt dialogs behind the message-box and file-chooser seams, on the offscreen platform:
// the awaiting coroutine gets the answer the user clicked, and a dialog closed without a choice
// gives the safe answer.

#include "ui/QtFileChooser.h"
#include "ui/QtMessageBoxes.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using namespace postwarden;

namespace {

// The dialog of that kind that is showing, once it shows; null when none does within 5 s.
template <typename Dialog> Dialog* openDialog() {
    for (int waited = 0; waited < 5000; waited += 20) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<Dialog*>(w); d && d->isVisible())
                return d;
        QTest::qWait(20);
    }
    return nullptr;
}

QCoro::Task<> ask(QtMessageBoxes& boxes, QString text, std::optional<MessageBoxes::Answer>& answer,
                  MessageBoxes::Buttons buttons = MessageBoxes::Buttons::YesNo) {
    answer = co_await boxes.ask(text, QStringLiteral("Postwarden"), buttons, MessageBoxes::Icon::Warning);
}

QCoro::Task<> choose(QtFileChooser& chooser, QString filters, QString start, std::optional<QString>& chosen) {
    chosen = co_await chooser.chooseFile(filters, 0, start);
}

} // namespace

class TestQtDialogs : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void messageBoxAnswers_data();
    void messageBoxAnswers();
    void closingEveryBoxAnswersNo();
    void fileChooserReturnsTheChosenFile();
    void fileChooserCancelledReturnsNothing();
};

void TestQtDialogs::messageBoxAnswers_data() {
    QTest::addColumn<int>("clicked");
    QTest::addColumn<int>("expected");
    QTest::addColumn<MessageBoxes::Buttons>("buttons");
    QTest::addColumn<QString>("caption"); // the clicked button's text; empty: the standard one
    QTest::newRow("Yes") << int(QMessageBox::Yes) << int(MessageBoxes::Answer::Yes)
                         << MessageBoxes::Buttons::YesNo << QString();
    QTest::newRow("No") << int(QMessageBox::No) << int(MessageBoxes::Answer::No)
                        << MessageBoxes::Buttons::YesNo << QString();
    QTest::newRow("Sign in again") << int(QMessageBox::Yes) << int(MessageBoxes::Answer::Yes)
                                   << MessageBoxes::Buttons::SignIn << QStringLiteral("Sign in again");
    QTest::newRow("Later") << int(QMessageBox::No) << int(MessageBoxes::Answer::No)
                           << MessageBoxes::Buttons::SignIn << QStringLiteral("Later");
}

void TestQtDialogs::messageBoxAnswers() {
    QFETCH(int, clicked);
    QFETCH(int, expected);
    QFETCH(MessageBoxes::Buttons, buttons);
    QFETCH(QString, caption);
    QtMessageBoxes boxes;
    std::optional<MessageBoxes::Answer> answer;
    QCoro::Task<> asking = ask(boxes, QStringLiteral("Delete it?"), answer, buttons);
    QMessageBox* box = openDialog<QMessageBox>();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Delete it?"));
    QCOMPARE(box->buttons().size(), 2);
    if (!caption.isEmpty())
        QCOMPARE(box->button(QMessageBox::StandardButton(clicked))->text(), caption);
    QVERIFY(!answer);
    box->button(QMessageBox::StandardButton(clicked))->click();
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 5000);
    QCOMPARE(int(*answer), expected);
}

void TestQtDialogs::closingEveryBoxAnswersNo() {
    QtMessageBoxes boxes;
    std::optional<MessageBoxes::Answer> answer;
    QCoro::Task<> asking = ask(boxes, QStringLiteral("Quit?"), answer);
    QVERIFY(openDialog<QMessageBox>());
    boxes.closeAll();
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 5000);
    QCOMPARE(*answer, MessageBoxes::Answer::No);
}

void TestQtDialogs::fileChooserReturnsTheChosenFile() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("book.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QtFileChooser chooser;
    std::optional<QString> chosen;
    QCoro::Task<> choosing = choose(chooser, QStringLiteral("Text (*.csv)|*.csv"), path, chosen);
    auto* dialog = openDialog<QFileDialog>();
    QVERIFY(dialog);
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept"); // what its Open button does
    QTRY_VERIFY_WITH_TIMEOUT(chosen.has_value(), 5000);
    QCOMPARE(*chosen, path);
}

void TestQtDialogs::fileChooserCancelledReturnsNothing() {
    QtFileChooser chooser;
    std::optional<QString> chosen;
    QCoro::Task<> choosing = choose(chooser, QStringLiteral("All files (*.*)|*.*"), QString(), chosen);
    auto* dialog = openDialog<QFileDialog>();
    QVERIFY(dialog);
    dialog->reject();
    QTRY_VERIFY_WITH_TIMEOUT(chosen.has_value(), 5000);
    QVERIFY(chosen->isEmpty());
}

QTEST_MAIN(TestQtDialogs)
#include "tst_qtdialogs.moc"
