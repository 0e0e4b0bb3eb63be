#include "platform/desktop/SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// A later start sends a few URLs; anything longer is not one of ours.
constexpr qint64 maximumMessageSize = 64 * 1024;

// Each argument in UTF-8 followed by a line feed: a URL never holds a raw line feed, and unlike a
// counted format nothing in the message can make the reader reserve memory up front.
QByteArray encodeArguments(const QStringList &arguments)
{
    QByteArray message;
    for (const QString &argument : arguments) {
        message += argument.toUtf8() + '\n';
    }
    return message;
}

QStringList decodeArguments(const QByteArray &message)
{
    QStringList arguments;
    for (const QByteArray &line : message.split('\n')) {
        if (!line.isEmpty()) {
            arguments.append(QString::fromUtf8(line));
        }
    }
    return arguments;
}

} // namespace

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent)
    // Qt makes the folder if needed and insists that only its owner can reach it.
    , m_directory(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
    , m_name(std::move(name))
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::socketPath() const
{
    return m_directory + u'/' + m_name + u".socket"_s;
}

QString SingleInstance::lockPath() const
{
    return m_directory + u'/' + m_name + u".lock"_s;
}

bool SingleInstance::claim()
{
    auto lock = std::make_unique<QLockFile>(lockPath());
    // Only a holder that no longer runs gives the lock up, however long ago it was taken.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        return false;
    }
    m_lock = std::move(lock);
    // Holding the lock means any socket file left here belongs to an instance that is gone.
    QLocalServer::removeServer(socketPath());
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(socketPath())) {
        qWarning("Later starts cannot reach this instance: %s", qPrintable(m_server.errorString()));
    }
    return true;
}

bool SingleInstance::forward(const QStringList &arguments, std::chrono::milliseconds timeout) const
{
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    // The running instance may hold the lock a moment before it listens.
    while (true) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(50);
    }
    socket.write(encodeArguments(arguments));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            return false;
        }
    }
    socket.disconnectFromServer();
    return socket.state() == QLocalSocket::UnconnectedState
        || socket.waitForDisconnected(static_cast<int>(deadline.remainingTime()));
}

void SingleInstance::acceptConnection()
{
    struct Message {
        QByteArray bytes;
        bool tooLong = false;
    };
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto message = std::make_shared<Message>();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, message] {
            message->bytes.append(socket->readAll());
            if (message->bytes.size() > maximumMessageSize) {
                message->tooLong = true;
                message->bytes.clear();
                socket->abort();
            }
        });
        // The message is complete once the sender has closed its end.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, message] {
            if (message->tooLong) {
                return;
            }
            message->bytes.append(socket->readAll());
            Q_EMIT argumentsReceived(decodeArguments(message->bytes));
        });
    }
}

} // namespace kestrelune
