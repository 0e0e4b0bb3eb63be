// The start of the application signed in to an account of many notes, all of them synced to the local
// database before: the application built against the local service starts against the service run in
// this process, shows its list and fetches every note again to store it; the same start offline,
// with nothing answering at the service's ports; and the same signed-in start on a fresh data folder,
// whose list comes from the service while every note is copied into an empty local database.
// GStreamer's registry of plugins is made before the starts, as a user's every start but the first
// finds it, so the player warms up as it does then: within
// the start's first second, not seconds later once the plugins have been scanned. The application's
// stall watch reports each time its main thread went without handling an event, with how much of that
// time the thread was running and how much it waited for a processor of this busy machine. Prints, as
// the median of the starts, the longest stall, the longest less what it waited for a processor (the
// stall the program made: running, or blocked on a lock, a file or another process) and the most the
// thread ran in one stall, over the whole start (from the first turn of the event loop, when the first
// window is on its way, for its first 15 s and at least until the notes fetched again are stored and a
// second more); for the signed-in starts also the same over the stalls that began after the service
// answered with every note, while the notes are stored and just after, with the longest less waiting of
// the worst start beside them (a stall at the store's end came in one start of several), and how long
// after the start the notes were stored: on a fresh data folder the last of them, the whole copy. Each
// start gets the same folders afresh. Goal: no stall the program made over 50 ms with 10,000 notes,
// signed in, offline or on a fresh data folder.
// Beside it, the resident memory the copy of every note leaves behind: of the signed-in start 10 s after
// the notes are stored, and of the offline start read as long after its own start as the signed-in starts
// stored theirs, plus those 10 s. Goal: the signed-in start holds no more than the offline one plus the
// service's answer with every note held once as Qt holds text (twice its size).
// Needs the test services' display and sound server (the application's permission checks look at
// both) and dbus-daemon with gnome-keyring for a keyring of its own.
// Usage: bench_startup_notes [--fresh] [note counts...]   (default: 10000)
//   --fresh: only the starts on a fresh data folder, to set the whole copy's time against another build's.
#include "DevServiceFixture.h"
#include "ProgramStarts.h"
#include "Samples.h"
#include "SearchCorpus.h"

#include "accounts/KeychainTokenManager.h"
#include "foundation/UserDefaults.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"
#include "support/PrivateSessionBus.h"
#include "support/RememberedUser.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kestrelune;
using namespace kestrelune::bench;
using namespace Qt::StringLiterals;

namespace {

constexpr int startCount = 3;
constexpr int wordsPerTranscript = 300;
constexpr std::chrono::seconds askTimeout { 60 };
constexpr std::chrono::seconds syncTimeout { 300 };
// What the application does right after storing the notes belongs to the start too.
constexpr std::chrono::seconds afterStored { 1 };
// The start's first seconds, the player's warm-up among them, are watched however soon the notes are in.
constexpr std::chrono::seconds watchedAtLeast { 15 };
constexpr double goalMilliseconds = 50;
// What the copy leaves behind, once the application has settled after it.
constexpr std::chrono::seconds settledAfterStored { 10 };
const QString email = u"ada@example.org"_s;

double monotonicMilliseconds(std::chrono::steady_clock::time_point point)
{
    return std::chrono::duration<double, std::milli>(point.time_since_epoch()).count();
}

// Serves the local service (in this thread) until `done` or the deadline; false on the deadline.
bool serveUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

bool copyFolder(const QString &from, const QString &to)
{
    QDirIterator files(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString target = to + file.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target)) {
            return false;
        }
    }
    return true;
}

// The stored title of the note, read beside the application's own connection.
std::optional<QString> storedTitle(const QString &databaseFile, const QString &id)
{
    if (!QFile::exists(databaseFile)) {
        return std::nullopt;
    }
    try {
        SqliteConnection connection(databaseFile, SqliteAccess::readOnly);
        SqliteStatement select = connection.prepare(u"SELECT title FROM recordings WHERE id = ?"_s);
        select.bind(1, id);
        if (select.step()) {
            return select.text(0);
        }
    } catch (const std::exception &) {
        // Being written: read again at the next poll.
    }
    return std::nullopt;
}

// How many notes are stored, read beside the application's own connection; nothing before the file is made.
std::optional<int> storedCount(const QString &databaseFile)
{
    if (!QFile::exists(databaseFile)) {
        return std::nullopt;
    }
    try {
        SqliteConnection connection(databaseFile, SqliteAccess::readOnly);
        SqliteStatement count = connection.prepare(u"SELECT COUNT(*) FROM recordings"_s);
        count.step();
        return int(count.integer(0));
    } catch (const std::exception &) {
        // Being made: read again at the next poll.
    }
    return std::nullopt;
}

enum class StartKind { signedIn, offline, fresh };

// Of the stalls in a span, the longest, the longest less what it waited for a processor, and the most
// the main thread ran in one: on a busy machine a stall can be long with the thread hardly running,
// waiting for a processor.
struct Stalls {
    double longest = 0;
    double longestOwn = 0;
    double mostRunning = 0;

    void take(double held, double running, double waiting)
    {
        longest = std::max(longest, held);
        longestOwn = std::max(longestOwn, held - waiting);
        mostRunning = std::max(mostRunning, running);
    }
};

struct Start {
    Stalls whole;
    Stalls afterAnswer;
    std::optional<double> storedAfter;
    double resident = 0;
};

// Ports of this machine at which every connection is refused: bound, so that no other program takes
// them meanwhile, and never listened at.
class RefusingPorts {
public:
    RefusingPorts()
    {
        for (int index = 0; index < 3; ++index) {
            const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(address);
            if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr *>(&address), length) != 0
                || ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
                if (socket >= 0) {
                    ::close(socket);
                }
                continue;
            }
            m_sockets.push_back(socket);
            ports.append(ntohs(address.sin_port));
        }
    }
    ~RefusingPorts()
    {
        for (const int socket : m_sockets) {
            ::close(socket);
        }
    }
    RefusingPorts(const RefusingPorts &) = delete;
    RefusingPorts &operator=(const RefusingPorts &) = delete;

    QList<quint16> ports;

private:
    std::vector<int> m_sockets;
};

class Account {
public:
    explicit Account(int notes)
        : m_notes(notes)
    {
        devservice::DevServiceOptions options;
        options.script = QStringList();
        m_service = std::make_unique<test::DevServiceFixture>(options);
        devservice::DevServiceStore &store = m_service->service->store();
        const devservice::StoredUser user = store.createUser(email, u"Ada"_s, u"local-password"_s);
        m_token = store.createSession(user.id, true);

        // The service's copy of the oldest note, which no first page lists, was renamed after the last
        // sync, so the start's synchronisation shows in the local database once it has been stored.
        QList<RecordingDetail> details = makeCorpus(notes, makeVocabulary(), 3, wordsPerTranscript);
        QList<devservice::StoredRecording> stored;
        for (RecordingDetail &detail : details) {
            detail.user_id = user.id;
            stored.append({ detail.id, user.id, detail.toJSON(), detail.id, std::nullopt });
        }
        if (!details.isEmpty()) {
            m_marker = details.constFirst().id;
            stored.first().detail.insert(u"title"_s, u"Renamed since"_s);
        }
        store.saveRecordings(stored);

        const QString home = m_pristine.path();
        for (const char *folder : { "data", "config", "cache" }) {
            QDir().mkpath(home + u'/' + QLatin1String(folder));
        }
        const AppPaths paths(home + u"/data/Kestrelune"_s, home + u"/config/Kestrelune"_s);
        {
            DatabaseManager manager(paths);
            manager.initialize();
            AppLogger::Options logOptions;
            logOptions.logsFolder = m_pristine.filePath(u"logs"_s);
            RecordingsDBRepositoryImpl repository(
                manager.databaseQueue(), std::make_shared<SignedInUser>(), std::make_shared<AppLogger>(logOptions));
            QCoro::waitFor(repository.saveRecordings(details));
        }
        m_databaseFile = paths.databaseFile().mid(home.size());
        UserDefaults defaults(paths);
        test::rememberSignedInUser(defaults, user.id, email, u"Ada"_s);
    }

    // The size of the service's answer with every note, as the application receives it.
    std::optional<qint64> answerSize()
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(m_service->service->apiRoot().toString() + u"/recordings/all"_s));
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        if (!serveUntil([&reply] { return reply->isFinished(); }, askTimeout)
            || reply->error() != QNetworkReply::NoError) {
            return std::nullopt;
        }
        return reply->readAll().size();
    }

    // The token in a keyring of this bench's own, where the application finds it.
    bool signIn(test::PrivateSessionBus &session)
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", session.address.toUtf8());
        KeychainTokenManager tokens(u"auth_token"_s, u"com.kestrelune.app.auth"_s);
        QCoro::waitFor(tokens.saveToken(m_token));
        return QCoro::waitFor(tokens.hasToken());
    }

    // Offline, the application is pointed at ports where nothing answers, and the start is its first
    // seconds; its resident memory is read `offlineSettled` after it starts.
    std::optional<Start> start(const QString &program, const test::PrivateSessionBus &session, StartKind kind,
        std::chrono::milliseconds offlineSettled = {})
    {
        const bool offline = kind == StartKind::offline;
        QTemporaryDir home;
        const RefusingPorts refusing;
        if (offline && refusing.ports.size() != 3) {
            std::fputs("startup_notes: no ports to refuse connections at\n", stderr);
            return std::nullopt;
        }
        const std::optional<QString> info = offline
            ? m_service->writeLocalAppInformation(home.filePath(u"info"_s), refusing.ports, QFileInfo(program).path())
            : m_service->writeLocalAppInformation(home.filePath(u"info"_s), QFileInfo(program).path());
        if (!info || !copyFolder(m_pristine.path(), home.path())) {
            std::fputs("startup_notes: the application's folders could not be made\n", stderr);
            return std::nullopt;
        }
        const QString databaseFile = home.path() + m_databaseFile;
        if (kind == StartKind::fresh) {
            for (const char *suffix : { "", "-wal", "-shm" }) {
                QFile::remove(databaseFile + QLatin1String(suffix));
            }
        }
        const QString stallsFile = home.filePath(u"stalls"_s);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, session.address);
        environment.insert(u"XDG_RUNTIME_DIR"_s, home.path());
        environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
        environment.insert(u"KESTRELUNE_LOCAL_INFO_RCC"_s, *info);
        environment.insert(u"KESTRELUNE_LOCAL_APP_STALLS"_s, stallsFile);
        const std::optional<QString> before = storedTitle(databaseFile, m_marker);
        std::optional<double> answered;
        const QMetaObject::Connection listening = QObject::connect(m_service->service.get(),
            &devservice::DevService::requestAnswered, [&answered](const QByteArray &method, const QString &path, int) {
                if (method == "GET" && path == u"/api/recordings/all"_s) {
                    answered = monotonicMilliseconds(std::chrono::steady_clock::now());
                }
            });

        QProcess app;
        runQuietlyIn(app, environment);
        const auto started = std::chrono::steady_clock::now();
        app.start(program, {});
        if (!app.waitForStarted()) {
            std::fputs("startup_notes: the application did not start\n", stderr);
            return std::nullopt;
        }
        const auto ended = [&app] { return app.state() != QProcess::Running; };
        // Without notes nothing is stored: the answer with every note ends the start then.
        const bool asked = offline || serveUntil([&] { return ended() || answered.has_value(); }, askTimeout);
        const bool stored = offline
            || (asked
                && serveUntil(
                    [&] {
                        if (kind == StartKind::fresh) {
                            return ended() || storedCount(databaseFile) == m_notes;
                        }
                        const std::optional<QString> now = storedTitle(databaseFile, m_marker);
                        return ended() || m_marker.isEmpty() || (now && now != before);
                    },
                    syncTimeout));
        const auto storedAt = std::chrono::steady_clock::now();
        const bool running = !ended();
        const auto watchedUntil = std::max(storedAt + (offline ? std::chrono::seconds(0) : afterStored),
            started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(watchedAtLeast));
        serveUntil([&] { return std::chrono::steady_clock::now() >= watchedUntil; },
            std::chrono::duration_cast<std::chrono::milliseconds>(watchedUntil - storedAt) + askTimeout);
        const double end = monotonicMilliseconds(std::chrono::steady_clock::now());
        // A fresh data folder's start is timed, not weighed: its memory is read at once.
        const auto residentAt = offline
            ? started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(offlineSettled)
            : storedAt
                + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    kind == StartKind::fresh ? std::chrono::seconds(0) : settledAfterStored);
        serveUntil([&] { return ended() || std::chrono::steady_clock::now() >= residentAt; },
            std::chrono::duration_cast<std::chrono::milliseconds>(residentAt - std::chrono::steady_clock::now())
                + askTimeout);
        const std::optional<double> resident = residentMB(app.processId());
        QObject::disconnect(listening);
        endProgram(app);
        if (!running || !resident) {
            std::fputs("startup_notes: the application ended early\n", stderr);
            return std::nullopt;
        }
        if (!asked) {
            std::fputs("startup_notes: the application never asked for the notes; without the test services' display "
                       "and sound server it stops at the permission gate\n",
                stderr);
            return std::nullopt;
        }
        if (!stored) {
            std::fputs("startup_notes: the notes were not stored in time\n", stderr);
            return std::nullopt;
        }
        QFile stalls(stallsFile);
        if (!stalls.open(QIODevice::ReadOnly)) {
            std::fputs("startup_notes: the application kept no stall report\n", stderr);
            return std::nullopt;
        }
        Start measured;
        measured.resident = *resident;
        if (!offline) {
            measured.storedAfter = std::chrono::duration<double, std::milli>(storedAt - started).count();
        }
        // One line per stall: when it ended, how long it lasted, how long the thread ran in it and how
        // long it waited for a processor.
        for (const QByteArray &line : stalls.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 4 || fields.at(0).toDouble() > end) {
                continue;
            }
            const double held = fields.at(1).toDouble();
            const double running = fields.at(2).toDouble();
            const double waiting = fields.at(3).toDouble();
            measured.whole.take(held, running, waiting);
            if (answered && fields.at(0).toDouble() - held >= *answered) {
                measured.afterAnswer.take(held, running, waiting);
            }
        }
        return measured;
    }

private:
    std::unique_ptr<test::DevServiceFixture> m_service;
    int m_notes = 0;
    QString m_token;
    QString m_marker;
    QTemporaryDir m_pristine;
    QString m_databaseFile;
};

// The medians of one kind of start, printed as one row; whether the goal was met.
bool report(const char *kind, int count, const std::vector<Start> &starts, bool offline)
{
    const auto medianOf = [&starts](double (*figure)(const Start &)) {
        std::vector<double> samples;
        for (const Start &start : starts) {
            samples.push_back(figure(start));
        }
        return median(samples);
    };
    const double longestOwn = medianOf([](const Start &start) { return start.whole.longestOwn; });
    std::printf("%6d notes %-9s  %8.1f ms  %8.1f ms  %8.1f ms", count, kind,
        medianOf([](const Start &start) { return start.whole.longest; }), longestOwn,
        medianOf([](const Start &start) { return start.whole.mostRunning; }));
    if (offline) {
        std::printf("\n");
    } else {
        const double worstOwn = std::max_element(starts.cbegin(), starts.cend(), [](const Start &a, const Start &b) {
            return a.afterAnswer.longestOwn < b.afterAnswer.longestOwn;
        })->afterAnswer.longestOwn;
        std::printf("      %8.1f ms  %8.1f ms  %8.1f ms  %8.1f ms   %8.0f ms\n",
            medianOf([](const Start &start) { return start.afterAnswer.longest; }),
            medianOf([](const Start &start) { return start.afterAnswer.longestOwn; }),
            medianOf([](const Start &start) { return start.afterAnswer.mostRunning; }), worstOwn,
            medianOf([](const Start &start) { return start.storedAfter.value_or(0); }));
    }
    return longestOwn <= goalMilliseconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString program = QCoreApplication::applicationDirPath() + u"/../tests/kestrelune_local_app"_s;
    std::vector<int> counts;
    bool freshOnly = false;
    for (int argument = 1; argument < argc; ++argument) {
        if (qstrcmp(argv[argument], "--fresh") == 0) {
            freshOnly = true;
        } else {
            counts.push_back(std::atoi(argv[argument]));
        }
    }
    if (counts.empty()) {
        counts = { 10'000 };
    }
    // Made here and named in the environment the starts inherit.
    QTemporaryDir registry;
    qputenv("GST_REGISTRY_1_0", registry.filePath(u"registry.bin"_s).toLocal8Bit());
    gst_init(nullptr, nullptr);
    QTemporaryDir bus;
    test::PrivateSessionBus session;
    if (!session.start(bus.path())) {
        std::fputs("startup_notes: no session bus with a keyring (dbus-daemon, gnome-keyring)\n", stderr);
        return 1;
    }
    std::printf("median of %d starts      whole start: longest stall, less waiting for a processor, most running "
                "in one   after the answer: the same, worst start's less waiting   notes stored after\n",
        startCount);
    bool met = true;
    for (const int count : counts) {
        Account account(count);
        if (!account.signIn(session)) {
            std::fputs("startup_notes: the keyring did not keep the token\n", stderr);
            return 1;
        }
        const std::optional<qint64> answer = account.answerSize();
        if (!answer) {
            std::fputs("startup_notes: the service did not answer with every note\n", stderr);
            return 1;
        }
        std::vector<double> storedAfter;
        std::vector<double> signedInResident;
        std::vector<double> offlineResident;
        const std::vector<StartKind> kinds = freshOnly
            ? std::vector { StartKind::fresh }
            : std::vector { StartKind::signedIn, StartKind::offline, StartKind::fresh };
        for (const StartKind kind : kinds) {
            const bool offline = kind == StartKind::offline;
            // Read as long after its start as the signed-in starts' figure was after theirs.
            const auto offlineSettled = offline
                ? std::chrono::milliseconds(qint64(median(storedAfter))) + settledAfterStored
                : std::chrono::milliseconds(0);
            std::vector<Start> starts;
            for (int start = 0; start < startCount; ++start) {
                const std::optional<Start> measured = account.start(program, session, kind, offlineSettled);
                if (!measured) {
                    return 1;
                }
                starts.push_back(*measured);
                if (kind == StartKind::offline) {
                    offlineResident.push_back(measured->resident);
                } else if (kind == StartKind::signedIn) {
                    storedAfter.push_back(measured->storedAfter.value_or(0));
                    signedInResident.push_back(measured->resident);
                }
            }
            met = report(kind == StartKind::offline     ? "offline"
                          : kind == StartKind::signedIn ? "signed in"
                                                        : "fresh",
                      count, starts, offline)
                && met;
        }
        if (freshOnly) {
            continue;
        }
        const double answerMB = double(*answer) / (1024.0 * 1024.0);
        const double goal = median(offlineResident) + 2 * answerMB;
        const double ratio = median(signedInResident) / goal;
        std::printf("       resident %.0f s after the notes are stored: signed in %.1f MB, offline %.1f MB (%.2fx), "
                    "answer %.1f MB; goal: offline + 2 x answer = %.1f MB; %.2fx the goal: %s\n",
            double(settledAfterStored.count()), median(signedInResident), median(offlineResident),
            median(signedInResident) / median(offlineResident), answerMB, goal, ratio, ratio <= 1 ? "met" : "MISSED");
        met = met && ratio <= 1;
    }
    return passesGoal(met) ? 0 : 1;
}
