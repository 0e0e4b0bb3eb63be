/*
 * Runs the stop-and-quit dialogue against a real recording controller whose uploads go to a
 * scripted loopback service, with counters standing in for raising and ending the application. A
 * test sets the upload answer, starts a recording, asks to quit, presses a button in the flow's
 * own message box and then waits on the flow's processing and alert states, since stop and upload
 * finish through the event loop. The private bus lives for the whole class, while fixture, window
 * and flow are built anew for each test and taken down in reverse.
 */
#include "app/StopAndQuitFlow.h"
#include "recordingsession/RecordingViewModel.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/ScreenRendering.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Matches the exact visible text, so a changed button label shows up here as a failure. QFAIL
// returns from this helper only; the calling test goes on with the failure recorded.
void click(QMessageBox *alert, const QString &title)
{
    for (QAbstractButton *button : alert->buttons()) {
        if (button->text() == title) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(u"no button "_s + title));
}

} // namespace

// Quitting completely while a recording runs, over a real recording controller whose upload goes to
// the loopback service.
class StopAndQuitFlowTest : public QObject {
    Q_OBJECT

    void uploadAnswers(int status, std::chrono::milliseconds delay)
    {
        // Only a 200 carries a body, the JSON object with the storage url; any other status is
        // answered without one.
        const HttpResponse answer = status == 200
            ? HttpResponse::json(QJsonObject { { u"url"_s, m_fixture->api.url(u"/storage/existing"_s).toString() } })
            : HttpResponse::of(status);
        // The delay keeps the upload in flight long enough for a test to see the processing state
        // before the answer lands.
        m_fixture->api.route("POST", u"/api/recordings/rec-42/upload-audio"_s).respond(answer.withDelay(delay));
    }

    [[nodiscard]] RecordingViewModel &recording() { return *m_fixture->controller; }

private Q_SLOTS:
    // A skip or a failure here keeps the test functions of the class from running, so they can
    // rely on a started bus.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    // Runs before each test and each data row. The controller has to exist before the flow, which
    // is built on it and on the window.
    void init()
    {
        m_fixture = std::make_unique<RecordingSessionFixture>(*m_bus);
        m_fixture->answerUploads();
        m_fixture->scriptedEngine->capturedSeconds = 1.0;
        static_cast<void>(m_fixture->makeController());
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 640);
        m_window->show();
        // One test object serves all rows, so counts left by the row before would otherwise carry
        // over.
        m_forwards = 0;
        m_terminations = 0;
        StopAndQuitFlow::Dependencies dependencies;
        dependencies.bringApplicationForward = [this] { ++m_forwards; };
        dependencies.terminate = [this] { ++m_terminations; };
        m_flow = std::make_unique<StopAndQuitFlow>(recording(), *m_window, std::move(dependencies));
    }

    // Goes against the order of init(): the flow refers to the window and the recording, so it
    // goes first, and the fixture goes last because recording() still reaches through it.
    void cleanup()
    {
        m_flow.reset();
        m_window.reset();
        // Some tests end with a recording still active, as the Cancel rows do; the session is
        // brought back to idle before its controller goes.
        if (recording().recordingState() != RecordingViewState::idle) {
            recording().resetRecordingSession();
        }
        m_fixture.reset();
    }

    // The bus outlives each fixture, because every fixture is built on it.
    void cleanupTestCase() { m_bus.reset(); }

    // Checked without any waiting: with nothing to stop, terminate is called before
    // quitCompletely() returns, and the application is not brought forward.
    void withNothingRecordingItQuitsAtOnce()
    {
        m_flow->quitCompletely();

        QCOMPARE(m_terminations, 1);
        QCOMPARE(m_forwards, 0);
        QVERIFY(!m_flow->isShowingStopAndQuitAlert());
    }

    void whileRecordingItAsksAndCancelLeavesTheRecording_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("recording") << false;
        QTest::newRow("paused") << true;
    }

    // A paused recording counts as one in progress: both rows get the same question, and Cancel
    // has to leave the state exactly as it was, paused or recording.
    void whileRecordingItAsksAndCancelLeavesTheRecording()
    {
        QFETCH(bool, paused);
        m_fixture->startRecording();
        if (paused) {
            recording().pauseRecording();
        }

        m_flow->quitCompletely();

        QCOMPARE(m_forwards, 1);
        QCOMPARE(m_terminations, 0);
        QVERIFY(m_flow->isShowingStopAndQuitAlert());
        QMessageBox *alert = m_flow->stopAndQuitAlert();
        QCOMPARE(alert->text(), u"Recording in progress"_s);
        QCOMPARE(alert->informativeText(), u"Recording in progress. Are you sure you want to quit?"_s);
        click(alert, u"Cancel"_s);
        QTRY_VERIFY(!m_flow->isShowingStopAndQuitAlert());
        QCOMPARE(recording().recordingState(), paused ? RecordingViewState::paused : RecordingViewState::recording);
        // The engine was not told to stop even for a moment, which the state alone would not show.
        QCOMPARE(m_fixture->scriptedEngine->stops, 0);
        QCOMPARE(m_terminations, 0);
    }

    // The overlay covers the window until the upload has failed; then the user decides.
    void aFailedUploadAsksBeforeQuitting_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("terminations");
        // The number is how often terminate must have been called once the failure alert is
        // answered.
        QTest::newRow("Cancel keeps the application") << u"Cancel"_s << 0;
        QTest::newRow("Quit Anyway ends it") << u"Quit Anyway"_s << 1;
    }

    void aFailedUploadAsksBeforeQuitting()
    {
        QFETCH(QString, answer);
        QFETCH(int, terminations);
        uploadAnswers(500, 300ms);
        m_fixture->startRecording();
        m_flow->quitCompletely();

        click(m_flow->stopAndQuitAlert(), u"Stop and Quit"_s);

        QTRY_VERIFY(m_flow->isProcessingStopAndQuit());
        QVERIFY(m_flow->overlay()->isVisible());
        // A child's geometry is relative to its parent, so it is compared with rect(), which
        // starts at 0,0, and not with the window's own geometry, which holds a screen position.
        QCOMPARE(m_flow->overlay()->geometry(), m_window->rect());
        QTRY_VERIFY_WITH_TIMEOUT(m_flow->isShowingQuitFailureAlert(), 10000);
        QVERIFY(!m_flow->isProcessingStopAndQuit());
        QVERIFY(!m_flow->overlay()->isVisible());
        const auto uploads = m_fixture->apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s);
        // Each upload named with its connection and arrival, so a second one shows where it came from.
        QStringList arrivals;
        for (const RecordedRequest &upload : uploads) {
            arrivals << u"connection %1 at %2 ms"_s.arg(upload.connectionId).arg(upload.arrivedAt.count());
        }
        QVERIFY2(uploads.size() == 1, qPrintable(arrivals.join(u"; "_s)));
        QMessageBox *alert = m_flow->quitFailureAlert();
        QCOMPARE(alert->text(), u"Couldn’t finish upload before quitting"_s);
        QCOMPARE(alert->informativeText(),
            u"This recording was not fully uploaded. It was saved locally and can be recovered next time you open "
            "Kestrelune."_s);
        // The failure alone must not end the application; the count may change only after the
        // alert is answered.
        QCOMPARE(m_terminations, 0);
        QVERIFY(recording().errorMessage().has_value());

        click(alert, answer);
        QTRY_VERIFY(!m_flow->isShowingQuitFailureAlert());
        // Compared at once after the alert is gone, so the flow has to call terminate no later
        // than it stops showing the alert.
        QCOMPARE(m_terminations, terminations);
    }

    void anUploadThatGoesThroughQuits()
    {
        uploadAnswers(200, 100ms);
        m_fixture->startRecording();
        m_flow->quitCompletely();

        click(m_flow->stopAndQuitAlert(), u"Stop and Quit"_s);

        QTRY_COMPARE_WITH_TIMEOUT(m_terminations, 1, 10000);
        QVERIFY(!m_flow->isShowingQuitFailureAlert());
        QVERIFY(!m_flow->isProcessingStopAndQuit());
        // Asks for at least one completion request; neither its number nor its place after the
        // upload is checked.
        QVERIFY(!m_fixture->apiRequests("POST", u"/api/recordings/rec-42/complete/"_s).isEmpty());
    }

    // A stop begun from the tray is still running when the user quits: the quit waits for that stop
    // and its upload instead of calling it a failure, and does not cut the upload.
    void quittingWhileAStopRunsWaitsForItsUpload_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("quits");
        QTest::newRow("upload goes through") << 200 << true;
        QTest::newRow("upload fails") << 500 << false;
    }

    void quittingWhileAStopRunsWaitsForItsUpload()
    {
        QFETCH(int, status);
        QFETCH(bool, quits);
        uploadAnswers(status, 300ms);
        // The stop holds at the blank recording, which the service answers late.
        m_fixture->api.route("POST", u"/api/recordings/new-blank"_s)
            .respond(HttpResponse::json(QJsonObject { { u"recording"_s,
                                            QJsonObject { { u"id"_s, u"rec-42"_s }, { u"duration"_s, 0 },
                                                { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } } } })
                         .withDelay(400ms));
        waitForTask(recording().startRecording(std::nullopt, std::nullopt));
        // A QCoro task starts running when it is called and returns at its first suspension, so
        // the state is already stopping on the next line. The task is kept to be awaited at the
        // end.
        QCoro::Task<bool> backgroundStop = recording().stopRecording(false);
        QCOMPARE(recording().recordingState(), RecordingViewState::stopping);

        m_flow->quitCompletely();
        click(m_flow->stopAndQuitAlert(), u"Stop and Quit"_s);

        QTRY_VERIFY(m_flow->isProcessingStopAndQuit());
        // The blank recording takes 400 ms and the upload after it 300 ms, so about 700 ms pass at
        // the least, well inside the 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!m_flow->isProcessingStopAndQuit(), 10000);
        // Exactly one upload shows that the quit joined the running stop and did not begin a
        // second one.
        QCOMPARE(m_fixture->apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s).size(), 1);
        QCOMPARE(m_terminations, quits ? 1 : 0);
        QCOMPARE(m_flow->isShowingQuitFailureAlert(), !quits);
        // True in both rows: the stop reports success even when its upload was answered with 500,
        // so the flow has to learn of the failed upload in another way.
        QCOMPARE(waitForTask(std::move(backgroundStop)), true);
    }

    void rendersTheOverlay_data()
    {
        QTest::addColumn<int>("appearance");
        QTest::newRow("light") << int(Appearance::light);
        QTest::newRow("dark") << int(Appearance::dark);
    }

    void rendersTheOverlay()
    {
        QFETCH(int, appearance);
        QWidget screen;
        // The screen widget is the parent and deletes the overlay.
        auto *overlay = new StopAndQuitOverlay(&screen);
        overlay->show();
        const QImage image = renderScreen(screen, Appearance(appearance), u"stop-and-quit-overlay"_s);
        const QColor background = SemanticColors::forAppearance(Appearance(appearance)).windowBackground;
        // Dimmed all over, with the message in the middle.
        const QColor dimmed = image.pixelColor(10, 10);
        // Comparing grey values lets one check serve both appearances: the overlay must darken the
        // light background and the dark one alike.
        QVERIFY(qGray(dimmed.rgb()) < qGray(background.rgb()));
        QCOMPARE(image.pixelColor(image.width() - 10, image.height() - 10), dimmed);
        // A box of 300 by 60 pixels around the centre; in an image of 800 by 640 it would start at
        // 250,290.
        const QRect middle(image.width() / 2 - 150, image.height() / 2 - 30, 300, 60);
        QVERIFY(drawnShare(image, dimmed, middle) > 0.02);
    }

private:
    // Declared in the order they are built, so that even without cleanup() the flow is destroyed
    // first and the bus last.
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<RecordingSessionFixture> m_fixture;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<StopAndQuitFlow> m_flow;
    int m_forwards = 0;
    int m_terminations = 0;
};

KESTRELUNE_TEST_CLASS(StopAndQuitFlowTest)
#include "StopAndQuitFlowTest.moc"
