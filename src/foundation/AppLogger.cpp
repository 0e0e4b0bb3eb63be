#include "foundation/AppLogger.h"

#include "foundation/ClientDiagnostics.h"
#include "foundation/DailyLogFiles.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

const QString redactedValue = QStringLiteral("<redacted>");

// An entry to write, or a step of the logger's own (folder set-up, barriers) run in queue order.
using Job = std::variant<AppLogEntry, std::function<void()>>;

// Words that mark a metadata key as holding a secret, compared with the key's letters and digits only.
bool isSecretKey(const QString &key)
{
    static const QStringList secretWords {
        QStringLiteral("token"),
        QStringLiteral("authorization"),
        QStringLiteral("password"),
        QStringLiteral("passwd"),
        QStringLiteral("secret"),
        QStringLiteral("apikey"),
        QStringLiteral("cookie"),
        QStringLiteral("credential"),
        QStringLiteral("signedurl"),
        QStringLiteral("signature"),
    };
    QString folded;
    folded.reserve(key.size());
    for (const QChar character : key) {
        if (character.isLetterOrNumber()) {
            folded.append(character.toLower());
        }
    }
    return std::any_of(
        secretWords.cbegin(), secretWords.cend(), [&](const QString &word) { return folded.contains(word); });
}

// A URL whose query carries a signature or credential grants access by itself, whatever key it is under.
bool isSignedURL(const QString &value)
{
    if (!value.contains(u"://"_s) || !value.contains(u'?')) {
        return false;
    }
    static const QStringList signingParameters {
        QStringLiteral("x-amz-signature"),
        QStringLiteral("x-amz-credential"),
        QStringLiteral("x-amz-security-token"),
        QStringLiteral("x-goog-signature"),
        QStringLiteral("x-goog-credential"),
        QStringLiteral("signature"),
        QStringLiteral("sig"),
        QStringLiteral("token"),
        QStringLiteral("access_token"),
        QStringLiteral("auth"),
        QStringLiteral("key"),
        QStringLiteral("api_key"),
    };
    const QUrl url(value);
    if (!url.isValid() || !url.hasQuery()) {
        return false;
    }
    const auto items = QUrlQuery(url).queryItems();
    return std::any_of(items.cbegin(), items.cend(),
        [](const auto &item) { return signingParameters.contains(item.first.toLower()); });
}

AppLogMetadata redactSecrets(const AppLogMetadata &metadata)
{
    AppLogMetadata redacted = metadata;
    for (auto pair = redacted.begin(); pair != redacted.end(); ++pair) {
        if (isSecretKey(pair.key()) || isSignedURL(pair.value())) {
            pair.value() = redactedValue;
        }
    }
    return redacted;
}

// UTF-16 order differs from code-point order only where surrogates meet U+E000..U+FFFF; shifting
// those units puts every supplementary character after the whole basic plane.
char16_t codePointOrderUnit(char16_t unit)
{
    if (unit >= 0xD800 && unit < 0xE000) {
        return static_cast<char16_t>(unit + 0x2000);
    }
    if (unit >= 0xE000) {
        return static_cast<char16_t>(unit - 0x800);
    }
    return unit;
}

bool codePointLess(QStringView a, QStringView b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
        [](QChar x, QChar y) { return codePointOrderUnit(x.unicode()) < codePointOrderUnit(y.unicode()); });
}

QString formatLine(const QDateTime &localTime, const AppLogEntry &entry)
{
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    QString line = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year(), date.month(), date.day(),
        time.hour(), time.minute(), time.second(), time.msec());
    line += u" ["_s + appLogLevelText(entry.level) + u"] ["_s + appLogCategoryText(entry.category) + u"] "_s
        + entry.message;
    if (!entry.metadata.isEmpty()) {
        QStringList keys = entry.metadata.keys();
        std::sort(keys.begin(), keys.end(), codePointLess);
        line += u" | "_s;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (i > 0) {
                line += u", "_s;
            }
            line += keys.at(i) + u'=' + entry.metadata.value(keys.at(i));
        }
    }
    line += u'\n';
    return line;
}

} // namespace

class AppLogger::Worker {
public:
    explicit Worker(Options options)
        : m_options(std::move(options))
        , m_files(m_options.logsFolder)
    {
        // The folder set-up is queued first so it runs before any entry is written.
        m_pending.emplace_back(std::function<void()>([this] { setUpLogsFolder(); }));
        m_thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    [[nodiscard]] const Options &options() const { return m_options; }

    void enqueue(Job job)
    {
        bool wasIdle = false;
        {
            const std::lock_guard lock(m_mutex);
            wasIdle = m_pending.empty();
            m_pending.push_back(std::move(job));
        }
        // A worker with work still pending is awake or about to look again; only an empty queue can
        // mean it sleeps, and waking it only then keeps the caller's cost low under load.
        if (wasIdle) {
            m_wake.notify_one();
        }
    }

    [[nodiscard]] bool isWorkerThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    std::optional<QString> logsDirectory()
    {
        try {
            return m_files.logsDirectory();
        } catch (const LogFileError &) {
            return std::nullopt;
        }
    }

private:
    void run()
    {
        for (;;) {
            std::deque<Job> batch;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
                if (m_pending.empty()) {
                    return;
                }
                batch.swap(m_pending);
            }
            for (Job &job : batch) {
                if (auto *entry = std::get_if<AppLogEntry>(&job)) {
                    performLog(*entry);
                } else {
                    std::get<std::function<void()>>(job)();
                }
            }
        }
    }

    void setUpLogsFolder()
    {
        try {
            m_files.setUp();
        } catch (const LogFileError &error) {
            // The logger's own failures are plain lines on the standard output, never entries of the log.
            ClientDiagnostics::printLine(u"AppLogger setup failed: "_s + error.errorDescription());
        }
    }

    void performLog(AppLogEntry &entry)
    {
        entry.metadata = redactSecrets(entry.metadata);
        const QDateTime localTime = entry.timestamp.toTimeZone(m_options.timeZone);
        const QString line = formatLine(localTime, entry);
        m_options.systemLog->write(
            SystemLogRecord { m_options.subsystem, entry.category, entry.level, line, entry.metadata });
        try {
            m_files.append(localTime.date(), line.toUtf8());
        } catch (const LogFileError &error) {
            ClientDiagnostics::printLine(u"AppLogger file write failed: "_s + error.errorDescription());
        }
    }

    Options m_options;
    DailyLogFiles m_files;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_pending;
    bool m_stopping = false;
    std::thread m_thread;
};

AppLogger::AppLogger(Options options)
    : m_worker(std::make_unique<Worker>(std::move(options)))
{
}

AppLogger::~AppLogger() = default;

QString AppLogger::versionDescription(const std::optional<QString> &shortVersion, const std::optional<QString> &build)
{
    const bool hasShortVersion = shortVersion && !shortVersion->isEmpty();
    const bool hasBuild = build && !build->isEmpty();
    if (hasShortVersion && hasBuild) {
        return u'v' + *shortVersion + u" ("_s + *build + u')';
    }
    if (hasShortVersion) {
        return u'v' + *shortVersion;
    }
    if (hasBuild) {
        return u"build "_s + *build;
    }
    return QStringLiteral("version unknown");
}

void AppLogger::log(const QString &message, AppLogCategory category, AppLogLevel level, const AppLogMetadata &metadata)
{
    m_worker->enqueue(AppLogEntry { m_worker->options().clock(), category, level, message, metadata });
}

void AppLogger::logAppLaunch()
{
    log(QStringLiteral("App launched"), AppLogCategory::appUpdate, AppLogLevel::info,
        { { QStringLiteral("app_version"), appVersionDescription() } });
}

void AppLogger::revealLogsFolder()
{
    std::promise<std::optional<QString>> located;
    std::future<std::optional<QString>> folder = located.get_future();
    m_worker->enqueue(std::function<void()>([&] { located.set_value(m_worker->logsDirectory()); }));
    const std::optional<QString> logsFolder = folder.get();
    const FolderRevealer &reveal = m_worker->options().revealFolder;
    if (!logsFolder || !reveal) {
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reveal, logsFolder = *logsFolder] { reveal(logsFolder); }, Qt::QueuedConnection);
}

void AppLogger::flush()
{
    Q_ASSERT_X(!m_worker->isWorkerThread(), "AppLogger::flush", "called from the logger's own worker");
    std::promise<void> written;
    std::future<void> done = written.get_future();
    m_worker->enqueue(std::function<void()>([&] { written.set_value(); }));
    done.get();
}

QString AppLogger::appVersionDescription() const
{
    return m_worker->options().appVersionDescription;
}

} // namespace kestrelune
