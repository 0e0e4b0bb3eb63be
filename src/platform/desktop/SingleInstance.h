#pragma once

#include <QFile>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace kestrelune {

// One running instance per user: the first start holds a lock file and listens on a local socket
// that only its owner may open, both in $XDG_RUNTIME_DIR; a later start hands its arguments (the
// URLs the desktop asked it to open) to the running one and exits. The arguments may carry
// secrets (a sign-in callback's token), so nothing here logs or prints them.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `name` names the lock and the socket; tests pass their own.
    explicit SingleInstance(QString name = QStringLiteral("kestrelune"), QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the running instance and listens for later starts; false when
    // another instance runs. A lock or socket left behind by an instance that died is taken over.
    bool claim();
    // From a later start: hands the arguments to the running instance. True only once the running
    // instance has answered that it took every one of them; false when it could not be reached in
    // time or refused them (more than a few URLs' worth of bytes).
    [[nodiscard]] bool forward(
        const QStringList &arguments, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Stops listening and gives up the lock, so a new process of the application (a relaunch) can
    // claim them while this one is still ending. Idempotent; `claim` may take them back.
    void release();

    [[nodiscard]] QString socketPath() const;
    [[nodiscard]] QString lockPath() const;

Q_SIGNALS:
    // What a later start was given; empty when it was started without arguments.
    void argumentsReceived(const QStringList &arguments);

private:
    void acceptConnection();

    QString m_directory;
    QString m_name;
    std::unique_ptr<QFile> m_lock;
    QLocalServer m_server;
};

} // namespace kestrelune
