// How often the application wakes up, and how much of a core it takes, left alone with its window open
// once the caret's blink has had time to stop, beside a minimal Qt Widgets program showing one window,
// measured alike. Signed out: once with the keys in the e-mail field (where the window puts them) and
// once with them moved on with Tab, as a user would. Signed in: at Home with notes of every status a
// note comes to rest at (finished and failed, notes and meetings), once with the window open and once
// minimized; that application is the one built against the local service, served by this bench. A
// wake-up is a context switch of any of the process's threads. Needs an X display with a window manager
// that hands a new window the keys (the test services' Xvfb and openbox), the test services' sound
// server (without one a signed-in start stops at the permission gate), and dbus-daemon with
// gnome-keyring: each start gets a keyring of its own and empty data, configuration, cache and runtime
// folders of its own, so nothing an earlier sign-in left behind reaches it.
// Usage: bench_idle_wakeups [application] [seconds measured]   (default: the build's application, 10 s)
#include "DevServiceFixture.h"
#include "OwnKeyring.h"
#include "ProgramStarts.h"
#include "Samples.h"

#include "foundation/AppPaths.h"
#include "foundation/UserDefaults.h"
#include "model/FirebaseRecordingStatus.h"
#include "model/Recording.h"
#include "model/RecordingDetail.h"
#include "support/RememberedUser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

using Clock = std::chrono::steady_clock;

using namespace kestrelune;
using namespace kestrelune::bench;
using namespace Qt::StringLiterals;

namespace {

// Only how long a start that never shows its window is waited for: on a machine loaded by another
// suite, a start that shows one may take many times its quiet figure.
constexpr std::chrono::seconds windowTimeout { 120 };
const QString email = u"ada@example.org"_s;

// The application's own wait before the caret stops blinking, and the wait before measuring; a smoke
// run shortens both, the first through the application's environment.
struct Timing {
    std::chrono::milliseconds caretTimeout { 10'000 };
    std::chrono::milliseconds settle { 12'000 };
    std::chrono::milliseconds measured { 10'000 };
};

struct Counters {
    double switches = 0;
    double cpuSeconds = 0;
};

struct Sample {
    double wakeUpsPerSecond = 0;
    double coreShare = 0;
};

// How the window is left alone.
enum class Keys {
    // Where the window puts them.
    left,
    // Moved on with Tab.
    movedOn,
    // The window minimized.
    minimized,
};

// Runs this process's events (the local service's answers among them) for the span; waits in the
// event loop, so the bench takes no processor from the application meanwhile.
void serveFor(std::chrono::milliseconds span)
{
    if (span <= std::chrono::milliseconds::zero()) {
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(span, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Context switches and time on a CPU so far, of each of the process's threads, by thread id.
std::map<QString, Counters> countersOf(qint64 pid)
{
    std::map<QString, Counters> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        QFile schedule(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!status.open(QIODevice::ReadOnly) || !schedule.open(QIODevice::ReadOnly)) {
            continue;
        }
        Counters &counters = threads[task];
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:")) {
                counters.switches += line.split(':').value(1).trimmed().toDouble();
            }
        }
        // The first field is the time on a CPU, in nanoseconds.
        counters.cpuSeconds += schedule.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return threads;
}

// What the process's threads added over `span`. Read often, so that a thread that ends meanwhile takes
// little of its share with it, and one that starts counts whole.
Counters addedOver(qint64 pid, std::chrono::milliseconds span)
{
    constexpr std::chrono::milliseconds readingInterval { 100 };
    Counters added;
    std::map<QString, Counters> last = countersOf(pid);
    const Clock::time_point end = Clock::now() + span;
    while (Clock::now() < end) {
        serveFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min<Clock::duration>(readingInterval, end - Clock::now())));
        std::map<QString, Counters> current = countersOf(pid);
        for (const auto &[task, counters] : current) {
            const auto before = last.find(task);
            const Counters previous = before != last.end() ? before->second : Counters {};
            added.switches += counters.switches - previous.switches;
            added.cpuSeconds += counters.cpuSeconds - previous.cpuSeconds;
        }
        last = std::move(current);
    }
    return added;
}

// The window manager's active window may be gone by the time its properties are read: that is an
// answer (no window of ours), not a reason to end the bench, as Xlib's own handler would.
int ignoreError(Display *, XErrorEvent *)
{
    return 0;
}

// The window the window manager made active, when the process owns it.
std::optional<Window> activeWindowOf(Display *display, qint64 pid)
{
    const auto windowProperty = [display](Window window, const char *name, Atom type) -> std::optional<unsigned long> {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char *data = nullptr;
        const int status = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type,
            &actualType, &format, &count, &remaining, &data);
        std::optional<unsigned long> value;
        if (status == Success && data != nullptr && count == 1 && format == 32) {
            value = *reinterpret_cast<unsigned long *>(data);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return value;
    };
    const auto active = windowProperty(DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || *active == None) {
        return std::nullopt;
    }
    const auto owner = windowProperty(Window(*active), "_NET_WM_PID", XA_CARDINAL);
    return owner && qint64(*owner) == pid ? std::optional<Window>(Window(*active)) : std::nullopt;
}

// Waits until the window manager has given the process's window the keys; nothing on timeout.
std::optional<Window> waitForActiveWindow(Display *display, qint64 pid, Clock::time_point deadline)
{
    while (Clock::now() < deadline) {
        if (const auto window = activeWindowOf(display, pid)) {
            return window;
        }
        serveFor(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// Presses and releases Tab, as a user moving the keys on from the field that has them.
void pressTab(Display *display)
{
    const KeyCode tab = XKeysymToKeycode(display, XK_Tab);
    XTestFakeKeyEvent(display, tab, True, CurrentTime);
    XTestFakeKeyEvent(display, tab, False, CurrentTime);
    XFlush(display);
}

// A signed-in account of the local service run in this process, with notes and meetings at every
// status a note comes to rest at, and what an earlier run of the application left on this computer:
// the signed-in user in its preferences and the token, stored into each start's keyring.
class Account {
public:
    Account()
    {
        devservice::DevServiceOptions options;
        options.script = QStringList();
        m_service = std::make_unique<test::DevServiceFixture>(options);
        devservice::DevServiceStore &store = m_service->service->store();
        const devservice::StoredUser user = store.createUser(email, u"Ada"_s, u"local-password"_s);
        m_token = store.createSession(user.id, true);

        QList<FirebaseRecordingStatus> resting;
        for (int code = 0; const auto status = firebaseRecordingStatusFromCode(code); ++code) {
            if (isSettled(*status) || isFailure(*status)) {
                resting.append(*status);
            }
        }
        const QDateTime first(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC);
        QList<devservice::StoredRecording> stored;
        for (const RecordType type : { RecordType::note, RecordType::meeting }) {
            for (const FirebaseRecordingStatus status : resting) {
                RecordingDetail note;
                note.id = u"note-%1"_s.arg(stored.size(), 3, 10, QLatin1Char('0'));
                note.title = u"%1 at rest: %2"_s.arg(
                    type == RecordType::meeting ? u"Meeting"_s : u"Note"_s, displayText(status));
                note.transcript = u"We went through the budget, the hiring plan and the release dates."_s;
                note.duration = 60'000.0;
                note.status = QString::number(rawValue(status));
                note.is_processed = !isFailure(status);
                note.recording_type = recordTypeCode(type);
                note.created_at = first.addSecs(qint64(stored.size()) * 60).toString(Qt::ISODate);
                note.user_id = user.id;
                stored.append({ note.id, user.id, note.toJSON(), note.id, std::nullopt });
            }
        }
        store.saveRecordings(stored);

        for (const char *folder : { "data", "config" }) {
            QDir().mkpath(m_pristine.filePath(QString::fromLatin1(folder)));
        }
        const AppPaths paths(m_pristine.filePath(u"data/Kestrelune"_s), m_pristine.filePath(u"config/Kestrelune"_s));
        UserDefaults defaults(paths);
        test::rememberSignedInUser(defaults, user.id, email, u"Ada"_s);
    }

    // The information file that points the application at this service, made in `folder`.
    [[nodiscard]] std::optional<QString> information(const QString &folder, const QString &program) const
    {
        return m_service->writeLocalAppInformation(folder, QFileInfo(program).path());
    }

    // The preferences in place in the start's configuration folder, and the token in its keyring.
    [[nodiscard]] bool signIn(const QProcessEnvironment &environment, const QString &busAddress) const
    {
        const QString configuration = environment.value(u"XDG_CONFIG_HOME"_s);
        const QString preferences = u"/config/Kestrelune/defaults.json"_s;
        QDir().mkpath(configuration + u"/Kestrelune"_s);
        if (!QFile::copy(m_pristine.path() + preferences, configuration + u"/Kestrelune/defaults.json"_s)) {
            return false;
        }
        QProcess tool;
        QProcessEnvironment toolEnvironment = QProcessEnvironment::systemEnvironment();
        toolEnvironment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
        tool.setProcessEnvironment(toolEnvironment);
        tool.start(u"secret-tool"_s,
            { u"store"_s, u"--label=token"_s, u"service"_s, u"com.kestrelune.app.auth"_s, u"account"_s,
                u"auth_token"_s });
        if (!tool.waitForStarted()) {
            return false;
        }
        tool.write(m_token.toUtf8());
        tool.closeWriteChannel();
        return tool.waitForFinished() && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

private:
    std::unique_ptr<test::DevServiceFixture> m_service;
    QString m_token;
    QTemporaryDir m_pristine;
};

struct Start {
    QString program;
    Keys keys = Keys::left;
    // Signed in to this account; signed out without one.
    const Account *account = nullptr;
};

std::optional<Sample> measure(Display *display, const Start &start, const Timing &timing)
{
    const EmptyHome home;
    QProcessEnvironment environment = home.environment();
    environment.insert(
        QStringLiteral("KESTRELUNE_CARET_BLINK_TIMEOUT_MS"), QString::number(timing.caretTimeout.count()));
    const QString runtime = environment.value(u"XDG_RUNTIME_DIR"_s);
    OwnKeyring keyring;
    if (!keyring.startFor(environment)) {
        std::fputs("idle_wakeups: no session bus with a keyring (dbus-daemon, gnome-keyring)\n", stderr);
        return std::nullopt;
    }
    if (start.account != nullptr) {
        const std::optional<QString> information = start.account->information(runtime, start.program);
        if (!information || !start.account->signIn(environment, keyring.busAddress())) {
            std::fputs("idle_wakeups: the signed-in application's folders or keyring could not be made\n", stderr);
            return std::nullopt;
        }
        environment.insert(u"KESTRELUNE_LOCAL_INFO_RCC"_s, *information);
    }

    QProcess process;
    runQuietlyIn(process, environment);
    process.start(start.program, {});
    if (!process.waitForStarted()) {
        return std::nullopt;
    }
    std::optional<Sample> sample;
    if (const auto window = waitForActiveWindow(display, process.processId(), Clock::now() + windowTimeout)) {
        // The window puts the keys in its first field once it shows; Tab moves them on.
        const auto moment = std::min(timing.settle, std::chrono::milliseconds(1'000));
        if (start.keys == Keys::movedOn) {
            serveFor(moment);
            pressTab(display);
        } else if (start.keys == Keys::minimized) {
            // Once the notes are in: a window minimized at once would wait for nothing to move.
            serveFor(timing.settle - moment);
            XIconifyWindow(display, *window, DefaultScreen(display));
            XFlush(display);
            serveFor(moment);
        }
        if (start.keys != Keys::minimized) {
            serveFor(timing.settle);
        }
        const Clock::time_point started = Clock::now();
        const Counters added = addedOver(process.processId(), timing.measured);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (process.state() == QProcess::Running) {
            sample = Sample { added.switches / seconds, 100.0 * added.cpuSeconds / seconds };
        }
    }
    endProgram(process);
    return sample;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString app = applicationToStart(argc, argv);
    const QString localApp = QCoreApplication::applicationDirPath() + u"/../tests/kestrelune_local_app"_s;
    const QString minimalProgram = minimalWindowProgram();
    Timing timing;
    if (argc > 2) {
        timing.measured = std::chrono::milliseconds(std::max(1, int(std::atof(argv[2]) * 1000)));
    }
    if (std::getenv("KESTRELUNE_BENCH_SMOKE") != nullptr) {
        timing.caretTimeout = std::chrono::milliseconds(300);
        timing.settle = std::chrono::milliseconds(1'000);
    }
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("idle_wakeups: no X display ($DISPLAY)\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignoreError);
    const Account account;

    struct Row {
        const char *label;
        Start start;
        std::optional<Sample> sample;
    };
    std::vector<Row> rows {
        { "kestrelune, signed out, keys in the e-mail field", { app, Keys::left, nullptr }, {} },
        { "kestrelune, signed out, window without the keys ", { app, Keys::movedOn, nullptr }, {} },
        { "kestrelune, signed in, Home with notes          ", { localApp, Keys::left, &account }, {} },
        { "kestrelune, signed in, Home minimized           ", { localApp, Keys::minimized, &account }, {} },
        { "minimal Qt Widgets                              ", { minimalProgram, Keys::left, nullptr }, {} },
    };
    for (Row &row : rows) {
        row.sample = measure(display, row.start, timing);
        if (!row.sample) {
            XCloseDisplay(display);
            std::fprintf(stderr, "idle_wakeups: %s: the window never got the keys, or the program ended\n",
                QByteArray(row.label).trimmed().constData());
            return 1;
        }
    }
    XCloseDisplay(display);
    std::printf("idle %.1f s after the caret's %.1f s timeout, over %.1f s     wake-ups/s   %% of a core\n",
        std::chrono::duration<double>(timing.settle - timing.caretTimeout).count(),
        std::chrono::duration<double>(timing.caretTimeout).count(),
        std::chrono::duration<double>(timing.measured).count());
    for (const Row &row : rows) {
        std::printf("%s   %8.2f     %8.3f\n", row.label, row.sample->wakeUpsPerSecond, row.sample->coreShare);
    }
    // Left alone, the application wakes up no more often than the bare window, give or take a wake-up
    // every other second for what the display itself sends, and takes under a thousandth of a core.
    const double allowance = 0.5;
    const double mostCoreShare = 0.1;
    const Sample minimal = *rows.back().sample;
    const bool quiet = std::all_of(rows.begin(), rows.end() - 1, [&](const Row &row) {
        return row.sample->wakeUpsPerSecond <= minimal.wakeUpsPerSecond + allowance
            && row.sample->coreShare < mostCoreShare;
    });
    return kestrelune::bench::passesGoal(quiet) ? 0 : 1;
}
