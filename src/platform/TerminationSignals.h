#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace postwarden {

// Turns SIGTERM and SIGINT (a desktop logout, kill, Ctrl-C) into a Qt signal on the event
// loop, so that the program ends in order instead of mid-write.
class TerminationSignals final : public QObject {
    Q_OBJECT
  public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

  Q_SIGNALS:
    void terminationRequested(int signalNumber);

  private:
    static void handle(int signalNumber);
    void readSignal();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace postwarden
