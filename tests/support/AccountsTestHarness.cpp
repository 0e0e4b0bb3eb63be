/*
 * Builds a signed-in or signed-out account environment for tests and gives them ways to observe
 * it. The harness constructor wires the logger, session, REST client, browser sign-in and database
 * together, and `services` hands the shared ones to a view model. Sign-out travels over the event
 * bus, where the harness counts it. Log lines end up in a mutex-guarded recorder that tests query
 * by message, while the countdown clock suspends each wait until a test ticks it. To start signed
 * in, a test calls `signInAs` before making the view model.
 */
#include "support/AccountsTestHarness.h"
#include "support/TaskWaiting.h"

#include "accounts/RequestTokenProvider.h"

#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

// The message of a formatted line: after the category, before the metadata.
QString messageOf(const SystemLogRecord &record)
{
    // For "[info] [Auth] Signed in | id=7" the marker starts at 5 and is 9 long, so the text from
    // 14 on is kept and then cut at " | ", giving "Signed in". A line of another category gives an
    // empty string.
    const QString marker = u"] [Auth] "_s;
    const qsizetype start = record.line.indexOf(marker);
    if (start < 0) {
        return {};
    }
    QString message = record.line.mid(start + marker.size());
    const qsizetype metadata = message.indexOf(u" | "_s);
    if (metadata >= 0) {
        message.truncate(metadata);
    }
    return message.trimmed();
}

} // namespace

void RecordingSystemLog::write(const SystemLogRecord &record)
{
    const std::lock_guard lock(m_mutex);
    m_records.append(record);
}

QList<SystemLogRecord> RecordingSystemLog::records() const
{
    const std::lock_guard lock(m_mutex);
    return m_records;
}

QList<SystemLogRecord> RecordingSystemLog::recordsWithMessage(const QString &message) const
{
    QList<SystemLogRecord> found;
    // `records` returns a copy taken under the lock, so the loop runs unlocked and a concurrent
    // write cannot disturb it.
    for (const SystemLogRecord &record : records()) {
        // The marker is built from each record's own category, so this search covers all
        // categories, unlike `logEntries`, which finds only Auth messages.
        const QString marker = u"] ["_s + appLogCategoryText(record.category) + u"] "_s;
        const qsizetype start = record.line.indexOf(marker);
        if (start < 0) {
            continue;
        }
        QString recorded = record.line.mid(start + marker.size());
        const qsizetype metadata = recorded.indexOf(u" | "_s);
        if (metadata >= 0) {
            recorded.truncate(metadata);
        }
        if (recorded.trimmed() == message) {
            found.append(record);
        }
    }
    return found;
}

AuthViewModel::Sleep ManualCountdownClock::sleeper() const
{
    // The callable holds the shared state and not the clock itself, so a wait still in progress
    // keeps its queue and counters alive.
    return [state = m_state](std::chrono::milliseconds duration, CancellationToken token) {
        return wait(state, duration, std::move(token));
    };
}

void ManualCountdownClock::tick()
{
    m_state->ticks.push(1);
}

QCoro::Task<void> ManualCountdownClock::wait(
    std::shared_ptr<State> state, std::chrono::milliseconds duration, CancellationToken token)
{
    // The duration and the count are recorded before suspending, so a test can see a wait that has
    // not been released yet.
    state->requested.append(duration);
    ++state->waiting;
    try {
        co_await state->ticks.receive(token);
    } catch (...) {
        // A receive that throws, as on cancellation, must lower the count too, or `waiting` would
        // go on reporting a wait that is over.
        --state->waiting;
        throw;
    }
    --state->waiting;
}

QJsonObject userJSON(qint64 id, const QString &email, std::optional<bool> emailVerified, std::optional<QString> name)
{
    QJsonObject user { { u"id"_s, id }, { u"email"_s, email } };
    // An absent value leaves the key out, which differs from sending false.
    if (emailVerified) {
        user.insert(u"is_email_verified"_s, *emailVerified);
    }
    if (name) {
        user.insert(u"name"_s, *name);
    }
    return user;
}

HttpResponse authAnswer(const QString &token, const QJsonObject &user)
{
    return HttpResponse::json(QJsonObject {
        { u"authorisation"_s, QJsonObject { { u"token"_s, token }, { u"type"_s, u"bearer"_s } } },
        { u"user"_s, user },
    });
}

AuthHarness::AuthHarness(std::shared_ptr<TokenManaging> tokenStore, AnswerTimeouts answerTimeouts)
    : paths(folder.filePath(u"data/Kestrelune"_s), folder.filePath(u"config/Kestrelune"_s))
    , defaults(std::make_shared<UserDefaults>(paths))
    , tokens(std::move(tokenStore))
{
    AppLogger::Options options;
    options.logsFolder = paths.logsFolder();
    options.systemLog = systemLog;
    logger = std::make_shared<AppLogger>(options);

    session = std::make_shared<UserSessionManager>(defaults);
    apiClient = std::make_shared<APIClient>(service.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
        requestTokenProvider(tokens, session, events), answerTimeouts);
    authService = std::make_shared<AuthService>(apiClient);
    webAuthService = std::make_shared<WebAuthService>(
        tokens, logger,
        [this](const QUrl &url) {
            // The opener captures the harness by address, which is why the harness cannot be
            // copied. `browserOpens` is read at each call, so a test may change it after
            // construction.
            openedURLs.append(url);
            return browserOpens;
        },
        u"https://app.kestrelune.test"_s, u"https://api.kestrelune.test/api"_s);
    analytics = std::make_shared<PostHogAnalytics>(std::nullopt, defaults, AppInfo(QJsonObject {}));
    database = std::make_unique<DatabaseManager>(paths);
    dbRepository = RecordingsDBRepositoryImpl::open(*database, session, logger);
    recordingsListener = std::make_unique<RecordingsAccountListener>(
        RecordingsAccountListener::Dependencies { events, dbRepository, nullptr, logger });
    // Stand-ins for the notes list and the dictation history, which are not built here.
    signOutSubscription = events->signedOut.subscribe([this](const SignedOutEvent &) {
        ++recordingsListClears;
        ++dictationResets;
    });
}

AuthViewModel::Services AuthHarness::services()
{
    AuthViewModel::Services services;
    services.defaults = defaults;
    services.events = events;
    services.authService = authService;
    services.webAuthService = webAuthService;
    services.tokenManager = tokens;
    services.userSessionManager = session;
    services.appLogger = logger;
    services.postHogAnalytics = analytics;
    services.sleep = clock.sleeper();
    return services;
}

std::unique_ptr<AuthViewModel> AuthHarness::makeViewModel()
{
    return std::make_unique<AuthViewModel>(services());
}

void AuthHarness::signInAs(const QJsonObject &user, bool serviceConfirms)
{
    waitForTask(tokens->saveToken(u"stored-token"_s));
    // The token and the cached user are both stored before any view model exists, since one made
    // later starts from them.
    defaults->set(u"cached_current_user"_s, QJsonDocument(user).toJson());
    if (serviceConfirms) {
        service.route("GET", u"/api/auth/me"_s).respond(HttpResponse::json(user));
    }
}

QList<SystemLogRecord> AuthHarness::logRecords() const
{
    // Flushing first lets entries still pending in the logger reach the recorder before it is
    // read.
    logger->flush();
    return systemLog->records();
}

QList<SystemLogRecord> AuthHarness::logEntries(const QString &message) const
{
    QList<SystemLogRecord> found;
    for (const SystemLogRecord &record : logRecords()) {
        if (messageOf(record) == message) {
            found.append(record);
        }
    }
    return found;
}

QList<RecordedRequest> AuthHarness::requestsTo(const QString &path) const
{
    return service.requestsTo(path);
}

} // namespace kestrelune::test
