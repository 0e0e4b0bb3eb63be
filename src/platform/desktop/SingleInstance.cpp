#include "platform/desktop/SingleInstance.h"

#include <QEventLoop>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <sys/file.h>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// A later start sends a few URLs; anything longer is not one of ours.
constexpr qint64 maximumMessageSize = 64LL * 1024;
constexpr qsizetype countSize = sizeof(quint32);

QByteArray encodedCount(qsizetype count)
{
    QByteArray bytes(countSize, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(count), bytes.data());
    return bytes;
}

// The number of arguments, then each argument's UTF-8 length and bytes: an argument may hold any
// character, a line break included, and still arrives as one.
QByteArray encodeArguments(const QStringList &arguments)
{
    QByteArray message = encodedCount(arguments.size());
    for (const QString &argument : arguments) {
        const QByteArray bytes = argument.toUtf8();
        message += encodedCount(bytes.size()) + bytes;
    }
    return message;
}

enum class MessageState { incomplete, complete, refused };

// Reads the message received so far. Declared lengths are only compared with the limit, never
// reserved, so a sender cannot make this instance allocate more than it actually sent.
MessageState decodeArguments(const QByteArray &message, QStringList &arguments)
{
    if (message.size() > maximumMessageSize) {
        return MessageState::refused;
    }
    qsizetype position = 0;
    const auto readCount = [&message, &position](quint32 &count) {
        if (message.size() - position < countSize) {
            return false;
        }
        count = qFromBigEndian<quint32>(message.constData() + position);
        position += countSize;
        return true;
    };
    quint32 argumentCount = 0;
    if (!readCount(argumentCount)) {
        return MessageState::incomplete;
    }
    QStringList decoded;
    for (quint32 index = 0; index < argumentCount; ++index) {
        quint32 length = 0;
        if (!readCount(length)) {
            return MessageState::incomplete;
        }
        if (length > maximumMessageSize - position) {
            return MessageState::refused;
        }
        if (message.size() - position < length) {
            return MessageState::incomplete;
        }
        decoded.append(QString::fromUtf8(message.constData() + position, length));
        position += length;
    }
    if (position != message.size()) {
        return MessageState::refused;
    }
    arguments = decoded;
    return MessageState::complete;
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
    // The lock is the open file's: the system gives it up when its holder ends, however it ends, and
    // taking it waits for no write to reach the disk.
    auto lock = std::make_unique<QFile>(lockPath());
    if (!lock->open(QIODevice::ReadWrite) || ::flock(lock->handle(), LOCK_EX | LOCK_NB) != 0) {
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

void SingleInstance::release()
{
    if (!m_lock) {
        return;
    }
    m_server.close();
    QLocalServer::removeServer(socketPath());
    m_lock.reset();
}

bool SingleInstance::forward(const QStringList &arguments, std::chrono::milliseconds timeout) const
{
    // Declared before the socket: its closing at the end may still reach everything its handlers use.
    bool ended = false;
    bool taken = false;
    bool connected = false;
    QByteArray answer;
    // An event loop of its own rather than blocking waits, so that a running instance on this
    // very thread can answer too.
    QEventLoop loop;
    const auto end = [&ended, &taken, &loop](bool result) {
        if (!ended) {
            ended = true;
            taken = result;
            loop.quit();
        }
    };
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&end] { end(false); });
    QTimer retry;
    retry.setSingleShot(true);
    QLocalSocket socket;
    QObject::connect(&retry, &QTimer::timeout, &loop, [this, &socket] { socket.connectToServer(socketPath()); });

    QObject::connect(&socket, &QLocalSocket::connected, &loop, [&connected, &socket, &arguments] {
        connected = true;
        socket.write(encodeArguments(arguments));
    });
    // Written is not taken: only the running instance's count of what it took says the arguments
    // arrived; an instance that refuses them closes without answering.
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, [&answer, &socket, &arguments, &end] {
        answer += socket.readAll();
        if (answer.size() >= countSize) {
            end(qFromBigEndian<quint32>(answer.constData()) == static_cast<quint32>(arguments.size()));
        }
    });
    QObject::connect(&socket, &QLocalSocket::errorOccurred, &loop, [&connected, &retry, &end] {
        // The running instance may hold the lock a moment before it listens.
        if (connected) {
            end(false);
        } else {
            retry.start(std::chrono::milliseconds(50));
        }
    });
    QObject::connect(&socket, &QLocalSocket::disconnected, &loop, [&connected, &end] {
        if (connected) {
            end(false);
        }
    });

    deadline.start(timeout);
    socket.connectToServer(socketPath());
    if (!ended) {
        loop.exec();
    }
    return taken;
}

void SingleInstance::acceptConnection()
{
    struct Message {
        QByteArray bytes;
        bool ended = false;
    };
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto message = std::make_shared<Message>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, message] {
            if (message->ended) {
                return;
            }
            message->bytes.append(socket->readAll());
            QStringList arguments;
            const MessageState state = decodeArguments(message->bytes, arguments);
            if (state == MessageState::incomplete) {
                return;
            }
            message->ended = true;
            message->bytes.clear();
            if (state == MessageState::refused) {
                socket->abort();
                return;
            }
            const QPointer<QLocalSocket> sender(socket);
            Q_EMIT argumentsReceived(arguments);
            if (sender) {
                sender->write(encodedCount(arguments.size()));
                sender->disconnectFromServer();
            }
        });
    }
}

} // namespace kestrelune
