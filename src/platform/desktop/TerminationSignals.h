#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace kestrelune {

// SIGTERM and SIGINT as a Qt signal on the main thread: the handler only writes the signal's number
// to a pipe the event loop watches, so whatever the application does before it ends (saving a
// recording) runs outside the handler. One instance per process; the default handlers come back
// when it goes away.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // False when the pipe or the handlers could not be set up; the default handlers then stay.
    [[nodiscard]] bool isInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readPendingSignals();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace kestrelune
