#include "DevServiceFixture.h"
#include "SignedInSeed.h"

#include "DevServiceStore.h"

#include "support/LocalAppDesktop.h"
#include "support/LocalAppDriver.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int noteCount = 10'000;
// The most the main thread may run without handling its events, in milliseconds of its own running
// time, so that waiting for a processor does not count: the start's goal on a machine as fast as a quiet
// developer's, and on a slower or busier one three times what the first frame of an empty window runs
// there and then. The start builds the whole window in its longest turn, and on a loaded machine that
// turn grows faster than an empty window's does: up to 2.8 times it was measured.
constexpr double mostRunningInOneStall = 50.0;
constexpr double timesTheFirstFrame = 3.0;
// A busy machine now and then bunches the work of several turns into one stall, as events that came
// in while the application waited for a processor run together; a launch whose own steps hold the
// thread long does so at every start. So a start over the bound is tried again, up to this many.
constexpr int measuredStarts = 3;
const QString signedInEmail = u"ada@example.org"_s;
// A sign-in callback with nothing pending, as a browser may hand over with the start: the sign-in
// service reads and refuses it, which the log says.
const QString callbackURL = u"kestrelune://callback?token=stale-token&state=stale-state"_s;
const QString refusedCallback = u"Ignored auth callback without pending state"_s;
const QString notesFetchedAgain = u"GET /api/recordings/all 200"_s;

// A stall as the application's stall watch reports it: when it ended, how long it lasted and how
// long the main thread ran in it, in milliseconds.
struct Stall {
    double end = 0;
    double held = 0;
    double running = 0;
};

QList<Stall> readStalls(const QString &file)
{
    QFile report(file);
    QList<Stall> stalls;
    if (!report.open(QIODevice::ReadOnly)) {
        return stalls;
    }
    for (const QByteArray &line : report.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 3) {
            stalls.append({ fields.at(0).toDouble(), fields.at(1).toDouble(), fields.at(2).toDouble() });
        }
    }
    return stalls;
}

double mostRunning(const QList<Stall> &stalls)
{
    double most = 0;
    for (const Stall &stall : stalls) {
        most = std::max(most, stall.running);
    }
    return most;
}

// How long the main thread ran in the longest stall of an empty window's start, its first frame, on
// the display of `environment`; nothing when the yardstick did not run through.
std::optional<double> firstFrameRunning(const QProcessEnvironment &environment, const QString &report)
{
    QProcess yardstick;
    yardstick.setProcessEnvironment(environment);
    yardstick.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    yardstick.start(QCoreApplication::applicationDirPath() + u"/kestrelune_first_frame"_s, { report });
    // Waited for with the local service answering the application meanwhile.
    if (!QTest::qWaitFor([&yardstick] { return yardstick.state() == QProcess::NotRunning; }, LocalAppDriver::patience)
        || yardstick.exitStatus() != QProcess::NormalExit || yardstick.exitCode() != 0) {
        return std::nullopt;
    }
    return mostRunning(readStalls(report));
}

} // namespace

// A user signed in with ten thousand notes already on this computer starts the application with a
// sign-in callback URL, as the desktop may hand one over: the window comes up with the notes, the
// URL reaches the sign-in service, and at no point does the main thread go long without handling
// its events. The application built against the local service runs as its own process on a display
// of its own with a keyring of its own.
class StartUpEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void showsTheNewestNoteOfTheSignedInUser();
    void opensTheURLGivenAtStart();
    void neverHoldsTheMainThreadLong();

private:
    // Ends the application and starts it again as at first, with the empty window timed before; true
    // once the new start has shown the notes, fetched them again and handled the URL.
    [[nodiscard]] bool startAgain();

    LocalAppDesktop m_desktop;
    std::unique_ptr<DevServiceFixture> m_service;
    std::unique_ptr<LocalAppDriver> m_app;
    QString m_stallsFile;
    QString m_logsFolder;
    QString m_newestNote;
    QProcessEnvironment m_environment;
    double m_firstFrameBefore = 0;
};

void StartUpEndToEndTest::initTestCase()
{
    // Without a sound server the window stops at the permission gate instead of the notes.
    if (const auto missing = LocalAppDriver::missingPrerequisite(
            { u"gnome-keyring-daemon"_s, u"dbus-daemon"_s, u"secret-tool"_s }, LocalAppDriver::SoundServer::needed)) {
        QSKIP(qPrintable(*missing));
    }
    // A display of its own: a signed-in application grabs its shortcut keys.
    QVERIFY2(m_desktop.start(), qPrintable(m_desktop.errorString()));

    m_service = std::make_unique<DevServiceFixture>(DevServiceFixture::scripted());
    devservice::DevServiceStore &store = m_service->service->store();
    const devservice::StoredUser user = store.createUser(signedInEmail, u"Ada"_s, u"local-password"_s);
    const QString token = store.createSession(user.id, true);
    const QList<RecordingDetail> notes = makeSignedInUserNotes(user.id, noteCount);
    m_newestNote = notes.constLast().id;
    QList<devservice::StoredRecording> stored;
    for (const RecordingDetail &note : notes) {
        stored.append({ note.id, user.id, note.toJSON(), note.id, std::nullopt });
    }
    store.saveRecordings(stored);

    // What an earlier run left: every note in the local database, the signed-in user and the token.
    m_logsFolder = seedSignedInUserWithNotes(m_desktop, user, notes).logsFolder();
    QVERIFY2(m_desktop.storeSignInToken(token), "the keyring did not take the token");

    const std::optional<QString> info = m_service->writeLocalAppInformation(m_desktop.home.filePath(u"info"_s));
    QVERIFY2(info, "the application's information file could not be made");
    m_stallsFile = m_desktop.home.filePath(u"stalls"_s);
    QProcessEnvironment environment = m_desktop.environment(info);
    environment.insert(u"XDG_CACHE_HOME"_s, m_desktop.home.filePath(u"cache"_s));
    environment.insert(u"KESTRELUNE_LOCAL_APP_STALLS"_s, m_stallsFile);
    const std::optional<QString> screens = LocalAppDriver::emptyScreensFolder(u"start-up-screens"_s);
    QVERIFY(screens);
    m_environment = environment;
    const std::optional<double> firstFrame = firstFrameRunning(environment, m_desktop.home.filePath(u"first-frame"_s));
    QVERIFY2(firstFrame, "the empty window's start did not run through");
    m_firstFrameBefore = *firstFrame;
    m_app = std::make_unique<LocalAppDriver>(environment, m_desktop.probePath(), *screens);
    QVERIFY2(m_app->start({ callbackURL }), "the application never listened for the test's questions");
}

void StartUpEndToEndTest::showsTheNewestNoteOfTheSignedInUser()
{
    QVERIFY2(m_app->waitForWidget(u"note"_s, m_newestNote), qPrintable(m_service->answered.join(u'\n')));
    m_app->keepScreen(u"notes"_s);
    QVERIFY2(!m_app->probe(u"name"_s, u"emailField"_s), "the signed-in user is shown the sign-in screen");
    // The notes are fetched again, for the ones changed since.
    QTRY_VERIFY_WITH_TIMEOUT(m_service->answered.contains(notesFetchedAgain), LocalAppDriver::patience);
}

void StartUpEndToEndTest::opensTheURLGivenAtStart()
{
    QTRY_VERIFY_WITH_TIMEOUT(loggedText(m_logsFolder).contains(refusedCallback), LocalAppDriver::patience);
}

void StartUpEndToEndTest::neverHoldsTheMainThreadLong()
{
    QStringList overBound;
    for (int start = 1; start <= measuredStarts; ++start) {
        if (start > 1) {
            QVERIFY2(startAgain(), "the application did not start again through to its notes and the URL");
        }
        QVERIFY2(QFileInfo::exists(m_stallsFile), "the application kept no stall report");
        const QList<Stall> stalls = readStalls(m_stallsFile);
        // Timed again now, as the machine may have grown busier during the start.
        const std::optional<double> firstFrameAfter
            = firstFrameRunning(m_environment, m_desktop.home.filePath(u"first-frame-after"_s));
        QVERIFY2(firstFrameAfter, "the empty window's start did not run through");
        const double firstFrame = std::max(m_firstFrameBefore, *firstFrameAfter);
        const double bound = std::max(mostRunningInOneStall, timesTheFirstFrame * firstFrame);
        const double longest = mostRunning(stalls);
        QStringList report { u"start %1: the main thread ran %2 ms in its longest stall; an empty window's first "
                             u"frame ran %3 ms; the bound is %4 ms"_s.arg(start)
                                 .arg(longest, 0, 'f', 1)
                                 .arg(firstFrame, 0, 'f', 1)
                                 .arg(bound, 0, 'f', 1) };
        qInfo("%s", qPrintable(report.constFirst()));
        if (longest <= bound) {
            return;
        }
        for (const Stall &stall : stalls) {
            report.append(u"ended %1: %2 ms, the main thread ran %3 ms"_s.arg(stall.end, 0, 'f', 1)
                              .arg(stall.held, 0, 'f', 1)
                              .arg(stall.running, 0, 'f', 1));
        }
        overBound.append(report.join(u'\n'));
    }
    QFAIL(qPrintable(overBound.join(u"\n"_s)));
}

bool StartUpEndToEndTest::startAgain()
{
    m_app->stop();
    const qsizetype fetchedAgain = m_service->answered.count(notesFetchedAgain);
    const qsizetype refused = loggedText(m_logsFolder).count(refusedCallback);
    const std::optional<double> firstFrame
        = firstFrameRunning(m_environment, m_desktop.home.filePath(u"first-frame"_s));
    if (!firstFrame) {
        return false;
    }
    m_firstFrameBefore = *firstFrame;
    if (!m_app->start({ callbackURL }) || !m_app->waitForWidget(u"note"_s, m_newestNote)) {
        return false;
    }
    return QTest::qWaitFor(
        [&] {
            return m_service->answered.count(notesFetchedAgain) > fetchedAgain
                && loggedText(m_logsFolder).count(refusedCallback) > refused;
        },
        LocalAppDriver::patience);
}

KESTRELUNE_TEST_CLASS(StartUpEndToEndTest)

#include "StartUpEndToEndTest.moc"
