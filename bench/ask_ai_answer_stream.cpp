// One Ask AI answer of 20 KB arriving in 500 events, from a loopback service in another thread,
// through the chat client into the chat repository. Timed: the main thread's CPU time from the
// question to the entry's finished answer, which is where the body is split, each block parsed and
// each content event applied to the published thread state. Goal: under 20 ms in total.
//
// Two shapes of the same answer: every content event repeating the whole answer so far (how the
// client reads content: each one replaces the answer shown, about 5 MB of events in all), and
// events carrying 40 bytes each (20 KB in all), the least the stream can weigh.
#include "askai/repository/AskAIChatRepository.h"
#include "askai/service/AIChatServiceImpl.h"
#include "foundation/APIClient.h"
#include "foundation/HTTPSession.h"
#include "platform/desktop/HeapSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

constexpr int eventCount = 500;
constexpr int answerBytes = 20 * 1024;
constexpr int warmUpRounds = 2;
constexpr int measuredRounds = 20;

QByteArray dataBlock(const QJsonObject &payload)
{
    return "data: " + QJsonDocument(payload).toJson(QJsonDocument::Compact) + "\n\n";
}

// The events of one answer, each a separate write.
std::vector<QByteArray> answerEvents(bool repeatsWholeAnswer)
{
    const QString text
        = u"The launch moves to May; Dana owns the budget. "_s.repeated(answerBytes / 47 + 1).left(answerBytes);
    const qsizetype step = text.size() / eventCount;
    std::vector<QByteArray> events;
    events.push_back(dataBlock({ { u"status"_s, u"started"_s }, { u"thread_id"_s, 17 }, { u"message_id"_s, 0 } }));
    for (int i = 0; i < eventCount; ++i) {
        const qsizetype end = i == eventCount - 1 ? text.size() : (i + 1) * step;
        const QString content = repeatsWholeAnswer ? text.left(end) : text.mid(i * step, end - i * step);
        events.push_back(dataBlock({ { u"content"_s, content } }));
    }
    events.push_back(dataBlock({ { u"status"_s, u"finished"_s }, { u"thread_id"_s, 17 }, { u"message_id"_s, 9 } }));
    return events;
}

// Answers every request with the events, each written on its own as a service streams them. Lives
// on a thread of its own, so its work never counts as the client's.
class AnswerServer {
public:
    explicit AnswerServer(const std::vector<QByteArray> &events)
        : m_events(events)
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }

    ~AnswerServer()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    [[nodiscard]] quint16 port() const { return m_port; }

private:
    void listen()
    {
        m_server = std::make_unique<QTcpServer>();
        m_server->listen(QHostAddress::LocalHost);
        m_port = m_server->serverPort();
        QObject::connect(m_server.get(), &QTcpServer::newConnection, &m_context, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    if (request->contains("\r\n\r\n")) {
                        answer(socket);
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    void answer(QTcpSocket *socket)
    {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        for (const QByteArray &event : m_events) {
            socket->write(event);
            socket->flush();
        }
        socket->disconnectFromHost();
    }

    const std::vector<QByteArray> &m_events;
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<QTcpServer> m_server;
    quint16 m_port = 0;
};

double mainThreadCPUMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void runScenario(const char *name, bool repeatsWholeAnswer)
{
    const std::vector<QByteArray> events = answerEvents(repeatsWholeAnswer);
    qsizetype bodyBytes = 0;
    for (const QByteArray &event : events) {
        bodyBytes += event.size();
    }
    const AnswerServer server(events);
    const QString root = u"http://127.0.0.1:%1/api"_s.arg(server.port());

    auto client = std::make_shared<APIClient>(root, HTTPSession::create(SessionConfiguration::standard()),
        []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    auto chatService = std::make_shared<AIChatServiceImpl>(client);
    // The last event's text: the whole answer, or the last piece with the remainder of the division.
    const qsizetype expectedAnswerSize
        = repeatsWholeAnswer ? answerBytes : answerBytes - (eventCount - 1) * (answerBytes / eventCount);
    std::vector<double> cpu;
    std::vector<double> wall;
    for (int round = 0; round < warmUpRounds + measuredRounds; ++round) {
        AskAIChatRepository repository(chatService);
        repository.activateThread(std::nullopt);
        QElapsedTimer elapsed;
        elapsed.start();
        const double cpuBefore = mainThreadCPUMilliseconds();
        bool done = false;
        QEventLoop loop;
        auto asking = [&]() -> QCoro::Task<void> {
            auto answer = repository.sendMessage(u"What did we decide?"_s, std::nullopt, false, false, u"all_time"_s);
            co_await std::move(answer);
            done = true;
            loop.quit();
        };
        const auto running = asking();
        if (!done) {
            loop.exec();
        }
        const double cpuSpent = mainThreadCPUMilliseconds() - cpuBefore;
        const auto states = repository.threadStates().value();
        const auto entries = states.contains(u"17"_s) ? states.value(u"17"_s).entries : states.first().entries;
        if (entries.size() != 1 || entries.first().isStreaming || !entries.first().answer
            || entries.first().answer->size() != expectedAnswerSize) {
            std::fprintf(stderr, "%s, round %d: the answer did not arrive whole (%lld entries, %s)\n", name, round,
                static_cast<long long>(entries.size()),
                entries.isEmpty() ? "" : qPrintable(entries.first().answer.value_or(QString()).left(200)));
            std::exit(1);
        }
        if (round >= warmUpRounds) {
            cpu.push_back(cpuSpent);
            wall.push_back(static_cast<double>(elapsed.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    std::printf("%-34s %7.1f KB body  main-thread CPU median %6.2f ms  max %6.2f ms  (wall median %6.2f ms)\n", name,
        static_cast<double>(bodyBytes) / 1024.0, cpu[cpu.size() / 2], cpu.back(), wall[wall.size() / 2]);
}

} // namespace

int main(int argc, char **argv)
{
    // As the application sets its heap up, which decides much of this figure on one processor.
    applyHeapSettings();
    QCoreApplication application(argc, argv);
    std::printf(
        "Ask AI answer: %d KB in %d content events, %d rounds each\n", answerBytes / 1024, eventCount, measuredRounds);
    runScenario("whole answer in every event", true);
    runScenario("40-byte pieces", false);
    return 0;
}
