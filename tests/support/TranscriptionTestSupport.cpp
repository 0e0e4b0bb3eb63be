#include "support/TranscriptionTestSupport.h"

#include "foundation/HTTPSession.h"
#include "foundation/SystemLogWriter.h"

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

QString optionalNumber(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : u"none"_s;
}

} // namespace

QString describe(const TranscriptionEvent &event)
{
    if (const auto *started = event.as<TranscriptionEvent::SessionStarted>()) {
        return u"session: "_s + started->sessionId;
    }
    if (const auto *partial = event.as<TranscriptionEvent::PartialTranscript>()) {
        return u"partial: "_s + partial->text;
    }
    if (const auto *partial = event.as<TranscriptionEvent::PartialTranscriptWithSpeaker>()) {
        return u"partial[%1]: %2"_s.arg(partial->speakerNumber).arg(partial->text);
    }
    if (const auto *committed = event.as<TranscriptionEvent::CommittedTranscript>()) {
        return u"committed: "_s + committed->text;
    }
    if (const auto *committed = event.as<TranscriptionEvent::CommittedTranscriptWithSpeaker>()) {
        return u"committed[%1, %2-%3]: %4"_s.arg(committed->speakerNumber)
            .arg(optionalNumber(committed->startMs), optionalNumber(committed->endMs), committed->text);
    }
    if (const auto *error = event.as<TranscriptionEvent::Error>()) {
        return u"error: "_s + error->description;
    }
    return u"finished"_s;
}

QStringList describe(const std::vector<TranscriptionEvent> &events)
{
    QStringList descriptions;
    for (const TranscriptionEvent &event : events) {
        descriptions.append(describe(event));
    }
    return descriptions;
}

} // namespace kestrelune

namespace kestrelune::test {

class LogCapture::Sink : public SystemLogWriter {
public:
    void write(const SystemLogRecord &record) override
    {
        const std::lock_guard lock(m_mutex);
        m_records.push_back(record);
    }

    [[nodiscard]] std::vector<SystemLogRecord> records() const
    {
        const std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SystemLogRecord> m_records;
};

LogCapture::LogCapture()
    : m_sink(std::make_shared<Sink>())
{
    AppLogger::Options options;
    options.logsFolder = m_folder.path() + u"/Logs"_s;
    options.subsystem = u"test"_s;
    options.systemLog = m_sink;
    m_logger = std::make_shared<AppLogger>(std::move(options));
}

std::vector<LoggedEntry> LogCapture::entries() const
{
    m_logger->flush();
    std::vector<LoggedEntry> entries;
    for (const SystemLogRecord &record : m_sink->records()) {
        // "<time> [LEVEL] [Category] message | key=value, …"
        const QString marker = u"] ["_s + appLogCategoryText(record.category) + u"] "_s;
        QString message = record.line.mid(record.line.indexOf(marker) + marker.size());
        message = message.left(message.indexOf(u" | "_s)).trimmed();
        entries.push_back(LoggedEntry { message, record.level, record.metadata, record.line });
    }
    return entries;
}

QStringList LogCapture::messages() const
{
    QStringList messages;
    for (const LoggedEntry &entry : entries()) {
        messages.append(entry.message);
    }
    return messages;
}

std::vector<LoggedEntry> LogCapture::entriesWith(const QString &message) const
{
    std::vector<LoggedEntry> matching;
    for (LoggedEntry &entry : entries()) {
        if (entry.message == message) {
            matching.push_back(std::move(entry));
        }
    }
    return matching;
}

QString LogCapture::allText() const
{
    QString text;
    for (const LoggedEntry &entry : entries()) {
        text += entry.line;
        for (const QString &value : entry.metadata) {
            text += value + u'\n';
        }
    }
    return text;
}

ProxyEnvironment::ProxyEnvironment()
    : apiClient(std::make_shared<APIClient>(http.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
        []() -> QCoro::Task<std::optional<QString>> { co_return u"bearer"_s; }))
{
    answerTokens(u"proxy-token"_s);
}

QUrl ProxyEnvironment::proxyRoot() const
{
    return webSockets.url(u"/"_s);
}

void ProxyEnvironment::answerTokens(const QString &token)
{
    tokenRoute().respond(HttpResponse::json(QJsonObject { { u"token"_s, token } }));
}

void ProxyEnvironment::refuseTokens(int status)
{
    tokenRoute().respond(HttpResponse::json(QJsonObject { { u"message"_s, u"No token for you"_s } }, status));
}

Route &ProxyEnvironment::tokenRoute()
{
    return http.route("GET", u"/api/auth/realtime-proxy-token"_s);
}

int ProxyEnvironment::tokenRequestCount() const
{
    return static_cast<int>(http.requestsTo(u"/api/auth/realtime-proxy-token"_s).size());
}

FakeWebSocketConnection *ProxyEnvironment::connection(int index, int timeoutMs) const
{
    if (!waitUntil([&] { return webSockets.connections().size() > index; }, timeoutMs)) {
        return nullptr;
    }
    return webSockets.connections().at(index);
}

bool ProxyEnvironment::waitForMessages(FakeWebSocketConnection *connection, int count, int timeoutMs)
{
    return connection != nullptr && waitUntil([&] { return connection->messages().size() >= count; }, timeoutMs);
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

} // namespace kestrelune::test
