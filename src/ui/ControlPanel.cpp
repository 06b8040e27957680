#include "ui/ControlPanel.h"

#include "application/AppCore.h"
#include "application/ControlPanelActions.h"
#include "ui/BlackWindow.h"
#include "ui/Twips.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace postwarden {

namespace {
// A small steam engine, drawn rather than shipped.
QPixmap trainPicture(qreal scale) {
    QPixmap pixmap(QSize(96, 40) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::black);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(20, 14, 44, 14));           // boiler
    p.drawRect(QRectF(64, 6, 18, 22));            // cab
    p.drawRect(QRectF(28, 4, 6, 10));             // chimney
    p.drawLine(QPointF(14, 28), QPointF(20, 22)); // cow catcher
    for (qreal x : {30.0, 48.0, 72.0})
        p.drawEllipse(QPointF(x, 32), 5, 5);
    p.drawLine(QPointF(4, 38), QPointF(92, 38)); // rails
    p.setPen(QPen(Qt::gray, 1));
    p.drawEllipse(QPointF(24, 2), 3, 2); // smoke
    p.drawEllipse(QPointF(14, 1), 4, 1.5);
    return pixmap;
}
} // namespace

QStringList ControlPanel::buttonCaptions() {
    return {QStringLiteral("Database Managment"),
            QStringLiteral("Check For New Mail"),
            QStringLiteral("Edit Word Filters"),
            QStringLiteral("Configure"),
            QStringLiteral("Help"),
            QStringLiteral("Exit")};
}

ControlPanel::ControlPanel(ControlPanelActions& actions, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_actions(actions) {
    setWindowTitle(AppCore::caption());
    BlackWindow::paint(this);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    const auto centred = [this, layout](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        return label;
    };

    QLabel* product = centred(QStringLiteral("Postwarden!"));
    QFont big = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 2.2);
    product->setFont(big);

    auto* picture = new QLabel(this);
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(trainPicture(devicePixelRatioF()));
    picture->setToolTip(QStringLiteral("I love trains, don't you?"));
    layout->addWidget(picture);

    m_server = centred(QString());
    QFont underlined = m_server->font();
    underlined.setUnderline(true);
    m_server->setFont(underlined);
    centred(QStringLiteral("Delivering the content you want."));
    centred(QStringLiteral("Leaving the SPAM behind!"));

    auto* grid = new QGridLayout();
    const QStringList captions = buttonCaptions();
    for (int i = 0; i < captions.size(); ++i) {
        auto* button = new QPushButton(captions.at(i), this);
        button->setAutoDefault(false);
        button->installEventFilter(this);
        grid->addWidget(button, i / 3, i % 3);
        m_buttons.append(button);
    }
    layout->addSpacing(4);
    layout->addLayout(grid);

    connect(m_buttons.at(0), &QPushButton::clicked, &m_actions, &ControlPanelActions::showDatabase);
    connect(m_buttons.at(1), &QPushButton::clicked, &m_actions, [this] { m_actions.checkForNewMail(); });
    connect(m_buttons.at(2), &QPushButton::clicked, &m_actions, &ControlPanelActions::editWordFilters);
    connect(m_buttons.at(3), &QPushButton::clicked, &m_actions, &ControlPanelActions::configure);
    connect(m_buttons.at(4), &QPushButton::clicked, &m_actions, [this] { m_actions.help(); });
    connect(m_buttons.at(5), &QPushButton::clicked, this, &ControlPanel::exitRequested);

    Twips::fixedSize(6000, 4200, this);
    m_buttons.first()->setFocus();
}

QPushButton* ControlPanel::button(const QString& caption) const {
    for (QPushButton* b : m_buttons) {
        if (b->text() == caption)
            return b;
    }
    return nullptr;
}

void ControlPanel::setServerName(const QString& pop3Server) {
    m_server->setText(pop3Server);
    setWindowTitle(AppCore::caption() + QStringLiteral(" - ") + pop3Server);
}

void ControlPanel::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    // Closing the panel ends the program the orderly way, as "Exit" does.
    event->ignore();
    Q_EMIT closeRequested();
}

void ControlPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        Q_EMIT minimised();
}

void ControlPanel::keyPressed(const QKeyEvent* event) {
    const bool shift = event->key() == Qt::Key_Shift || (event->modifiers() & Qt::ShiftModifier);
    m_actions.keyPressed(shift);
}

bool ControlPanel::eventFilter(QObject* watched, QEvent* event) {
    // The panel sees a key before the button that has the focus does.
    if (event->type() == QEvent::KeyPress)
        keyPressed(static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

void ControlPanel::keyPressEvent(QKeyEvent* event) {
    keyPressed(event);
    QWidget::keyPressEvent(event);
}

} // namespace postwarden
