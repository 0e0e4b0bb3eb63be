#pragma once

#include "accounts/AccountEventBus.h"
#include "accounts/AuthService.h"
#include "accounts/AuthViewModel.h"
#include "accounts/TokenManaging.h"
#include "accounts/UserSessionManager.h"
#include "accounts/WebAuthService.h"
#include "foundation/APIClient.h"
#include "foundation/AppLogger.h"
#include "foundation/AppPaths.h"
#include "foundation/AsyncQueue.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/SystemLogWriter.h"
#include "foundation/UserDefaults.h"
#include "loopback/FakeHttpService.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingsAccountListener.h"
#include "recordings/RecordingsDBRepositoryImpl.h"

#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrelune::test {

// The system-log side of the logger, kept for assertions.
class RecordingSystemLog final : public SystemLogWriter {
public:
    void write(const SystemLogRecord &record) override;
    [[nodiscard]] QList<SystemLogRecord> records() const;
    // The records whose message, between the category and the metadata, is exactly this one.
    [[nodiscard]] QList<SystemLogRecord> recordsWithMessage(const QString &message) const;

private:
    mutable std::mutex m_mutex;
    QList<SystemLogRecord> m_records;
};

// The token store most sign-in tests use: the keyring's behaviour (one token, read back as saved)
// without the keyring, answering at once. The keyring itself is tested against gnome-keyring.
class MemoryTokenStore final : public TokenManaging {
public:
    QCoro::Task<void> saveToken(QString token) override
    {
        m_token = std::move(token);
        co_return;
    }
    [[nodiscard]] QCoro::Task<std::optional<QString>> getToken() const override
    {
        co_return m_readError ? std::nullopt : m_token;
    }
    QCoro::Task<void> deleteToken() override
    {
        m_token.reset();
        co_return;
    }
    [[nodiscard]] QCoro::Task<bool> hasToken() const override { co_return !m_readError && m_token.has_value(); }
    [[nodiscard]] QCoro::Task<TokenLookup> lookupToken() const override
    {
        if (const auto gate = m_gate) {
            ++gate->waiting;
            co_await gate->opened.receive({});
        }
        co_return m_readError ? TokenLookup { std::nullopt, m_readError } : TokenLookup { m_token, std::nullopt };
    }
    void forgetFailedLookup() override { ++forgottenFailures; }

    // Reads fail with the error, as a keyring that cannot be read, until told otherwise; the token stays.
    void failReadsWith(std::optional<TokenStorageError> error) { m_readError = std::move(error); }
    // Lookups wait, as a keyring that takes its time, until released; they then answer as the store
    // is at that moment.
    void holdLookups() { m_gate = std::make_shared<Gate>(); }
    void releaseLookups()
    {
        if (const auto gate = std::exchange(m_gate, {})) {
            for (int waiting = 0; waiting < gate->waiting; ++waiting) {
                gate->opened.push(true);
            }
        }
    }

    int forgottenFailures = 0;

private:
    struct Gate {
        AsyncQueue<bool> opened;
        int waiting = 0;
    };

    std::optional<QString> m_token;
    std::optional<TokenStorageError> m_readError;
    std::shared_ptr<Gate> m_gate;
};

// The resend countdown's clock, stepped by the test: every wait of the countdown lasts until
// `tick` releases it.
class ManualCountdownClock {
public:
    [[nodiscard]] AuthViewModel::Sleep sleeper() const;
    void tick();
    // Waits in progress right now.
    [[nodiscard]] int waiting() const { return m_state->waiting; }
    [[nodiscard]] QList<std::chrono::milliseconds> requestedWaits() const { return m_state->requested; }

private:
    struct State {
        AsyncQueue<int> ticks;
        int waiting = 0;
        QList<std::chrono::milliseconds> requested;
    };
    static QCoro::Task<void> wait(
        std::shared_ptr<State> state, std::chrono::milliseconds duration, CancellationToken token);

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// An account as the service sends it.
[[nodiscard]] QJsonObject userJSON(qint64 id, const QString &email, std::optional<bool> emailVerified = std::nullopt,
    std::optional<QString> name = std::nullopt);
// The answer of sign-in and sign-up.
[[nodiscard]] HttpResponse authAnswer(const QString &token, const QJsonObject &user);

// Everything the sign-in state needs, real but for the token store (in memory unless given): user defaults, logger,
// session, analytics and a notes database in a temporary folder, the REST client talking to a
// loopback service, browser sign-in with a recording opener and a hand-stepped countdown.
class AuthHarness {
public:
    explicit AuthHarness(std::shared_ptr<TokenManaging> tokenStore = std::make_shared<MemoryTokenStore>(),
        AnswerTimeouts answerTimeouts = {});
    AuthHarness(const AuthHarness &) = delete;
    AuthHarness &operator=(const AuthHarness &) = delete;

    [[nodiscard]] AuthViewModel::Services services();
    [[nodiscard]] std::unique_ptr<AuthViewModel> makeViewModel();

    // Every log entry so far, once the logger has written them.
    [[nodiscard]] QList<SystemLogRecord> logRecords() const;
    // The entries whose line ends in the message.
    [[nodiscard]] QList<SystemLogRecord> logEntries(const QString &message) const;
    [[nodiscard]] QList<RecordedRequest> requestsTo(const QString &path) const;

    // A view model made after this starts signed in as the cached user; unless told otherwise the
    // service confirms that user when asked.
    void signInAs(const QJsonObject &user, bool serviceConfirms = true);

    QTemporaryDir folder;
    AppPaths paths;
    FakeHttpService service;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<TokenManaging> tokens;
    std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
    std::shared_ptr<AppLogger> logger;
    std::shared_ptr<APIClient> apiClient;
    std::shared_ptr<AuthService> authService;
    QList<QUrl> openedURLs;
    bool browserOpens = true;
    std::shared_ptr<WebAuthService> webAuthService;
    std::shared_ptr<UserSessionManager> session;
    std::shared_ptr<PostHogAnalytics> analytics;
    std::unique_ptr<DatabaseManager> database;
    std::shared_ptr<RecordingsDBRepositoryImpl> dbRepository;
    std::shared_ptr<AccountEventBus> events = std::make_shared<AccountEventBus>();
    std::unique_ptr<RecordingsAccountListener> recordingsListener;
    Subscription signOutSubscription;
    ManualCountdownClock clock;
    int recordingsListClears = 0;
    int dictationResets = 0;
};

} // namespace kestrelune::test
