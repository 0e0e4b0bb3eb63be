#include "app/RecordingWindowStateCoordinator.h"
#include "app/WindowHelpers.h"
#include "meetings/CallSensorViewModel.h"
#include "recordingsession/RecordingViewModel.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "support/TranscriptionTestSupport.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The main window around a recording, over a real recording controller.
class RecordingWindowFixture : public QObject {
    Q_OBJECT

protected:
    [[nodiscard]] RecordingViewModel &recording() { return *m_fixture->controller; }

    void startBus()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    void makeCoordinator()
    {
        m_fixture = std::make_unique<RecordingSessionFixture>(*m_bus);
        m_fixture->answerUploads();
        static_cast<void>(m_fixture->makeController());
        m_opened = 0;
        m_coordinator = std::make_unique<RecordingWindowStateCoordinator>(recording(), [this] { ++m_opened; });
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
    }

    void tearDown()
    {
        m_coordinator.reset();
        m_window.reset();
        if (recording().recordingState() != RecordingViewState::idle) {
            recording().resetRecordingSession();
        }
        m_fixture.reset();
    }

    // Shows a window of 500 × 400 on the first screen.
    void showWindow()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(500, 400);
        m_window->move(20, 20);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<RecordingSessionFixture> m_fixture;
    std::unique_ptr<RecordingWindowStateCoordinator> m_coordinator;
    std::unique_ptr<QWidget> m_window;
    int m_opened = 0;
};

// On a desktop of the test's own with a window manager: the window goes and comes back for real.
class RecordingWindowStateCoordinatorTest : public RecordingWindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startBus(); }
    void init() { makeCoordinator(); }
    void cleanup() { tearDown(); }
    void cleanupTestCase() { m_bus.reset(); }

    void centresAndKeepsLargeFramesToTheTopAndRight_data()
    {
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("origin");
        QTest::newRow("fits") << QRect(640, 0, 1024, 768) << QSize(400, 300) << QPoint(952, 234);
        QTest::newRow("under a panel") << QRect(0, 24, 640, 456) << QSize(200, 100) << QPoint(220, 202);
        QTest::newRow("wider and taller") << QRect(0, 24, 640, 456) << QSize(800, 700) << QPoint(-160, 24);
    }

    void centresAndKeepsLargeFramesToTheTopAndRight()
    {
        QFETCH(QRect, visible);
        QFETCH(QSize, size);
        QFETCH(QPoint, origin);
        QCOMPARE(RecordingWindowStateCoordinator::centeredOrigin(visible, size), origin);
    }

    // The recording takes the window away and gives it back once, centred; a pause and a resume
    // change nothing.
    void theRecordingMinimisesTheWindowAndItsEndRestoresIt()
    {
        showWindow();

        m_fixture->startRecording();
        QVERIFY(m_coordinator->isRecorderWindowVisible());
        QTRY_VERIFY(m_window->isMinimized());
        recording().pauseRecording();
        recording().resumeRecording();
        QVERIFY(m_coordinator->isRecorderWindowVisible());
        QCoro::Task<bool> stopping = recording().stopRecording(false);
        QVERIFY(!m_coordinator->isRecorderWindowVisible());

        QTRY_VERIFY(!m_window->isMinimized());
        QTRY_VERIFY(m_window->isActiveWindow());
        const QRect visible = m_window->screen()->availableGeometry();
        QTRY_COMPARE(m_window->frameGeometry().topLeft(),
            RecordingWindowStateCoordinator::centeredOrigin(visible, m_window->frameGeometry().size()));
        QCOMPARE(m_opened, 0);
        QVERIFY(waitForTask(std::move(stopping)));
    }

    // A start that fails leaves the window where it is, with the failure for the user to read in it:
    // it does not step aside once the delay is over.
    void aStartThatFailsLeavesTheWindowInPlace()
    {
        showWindow();
        m_fixture->scriptedEngine->failStart = true;

        waitForTask(recording().startRecording(std::nullopt, std::nullopt));
        QVERIFY(recording().errorMessage());
        QVERIFY(!m_coordinator->isRecorderWindowVisible());
        QTest::qWait(int(RecordingWindowStateCoordinator::minimizeDelay.count()) + 500);
        QVERIFY(m_window->isVisible());
        QVERIFY(!m_window->isMinimized());
        QCOMPARE(m_opened, 0);
    }

    // The tray menu, opened again right after a recording was started from it, stays open while the
    // window would step aside. The window goes once the menu is closed, and an entry that brings it
    // back still does.
    void aMenuOpenedAsTheRecordingStartsStaysOpen_data()
    {
        QTest::addColumn<bool>("picksOpen");
        QTest::newRow("closed with Escape") << false;
        QTest::newRow("Open Kestrelune picked") << true;
    }

    void aMenuOpenedAsTheRecordingStartsStaysOpen()
    {
        QFETCH(bool, picksOpen);
        showWindow();
        QMenu menu;
        menu.addAction(u"Open Kestrelune"_s, &bringMainWindowForward);

        // Opened in the same turn as the start: a loaded machine can take longer than the delay to start
        // the recording, and a menu opened only then would come after the window had already stepped aside.
        QCoro::Task<void> starting = recording().startRecording(std::nullopt, std::nullopt);
        menu.popup(QCursor::pos());
        waitForTask(std::move(starting));
        waitForTask(recording().blankRecordingFinished());
        QVERIFY(m_coordinator->isRecorderWindowVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QTest::qWait(int(RecordingWindowStateCoordinator::minimizeDelay.count()) + 500);
        QVERIFY(menu.isVisible());
        QVERIFY(!m_window->isMinimized());

        if (picksOpen) {
            QTest::keyClick(&menu, Qt::Key_Down);
            QTest::keyClick(&menu, Qt::Key_Return);
        } else {
            QTest::keyClick(&menu, Qt::Key_Escape);
        }
        QTRY_VERIFY(!menu.isVisible());
        if (picksOpen) {
            QTRY_VERIFY(m_window->isActiveWindow());
            QTest::qWait(300);
            QVERIFY(!m_window->isMinimized());
            QVERIFY(m_window->isActiveWindow());
        } else {
            QTRY_VERIFY(m_window->isMinimized());
        }
    }

    // A recording that becomes active is linked to the detected meeting, hides the prompt and has the
    // detection ignore the microphone going quiet until the recording ends; a pause and a resume link
    // nothing again.
    void anActiveRecordingIsLinkedToTheDetectedMeeting()
    {
        LogCapture log;
        CallSensorV2::Dependencies sensor;
        sensor.fetchAudioProcesses = [] { return std::optional(QList<AudioProcessInfo>()); };
        sensor.interval = std::chrono::hours(1);
        CallSensorViewModel::Dependencies dependencies;
        dependencies.appLogger = log.logger();
        dependencies.callSensor = std::make_unique<CallSensorV2>(std::move(sensor));
        CallSensorViewModel meetings(std::move(dependencies));
        m_coordinator = std::make_unique<RecordingWindowStateCoordinator>(
            recording(), [] {}, &meetings);
        meetings.callDidStart(501, u"Zoom"_s);

        m_fixture->startRecording(u"Zoom"_s);
        QVERIFY(!meetings.showCallDetection());
        QVERIFY(meetings.ignoreMicOffs());
        QVERIFY(meetings.isSuppressingUntilMicCycles());
        recording().pauseRecording();
        recording().resumeRecording();
        QVERIFY(meetings.ignoreMicOffs());
        QVERIFY(waitForTask(recording().stopRecording(false)));

        QVERIFY(!meetings.ignoreMicOffs());
        QCOMPARE(log.entriesWith(u"Meeting linked to recording"_s).size(), 1U);
        m_coordinator.reset();
    }

    // With no window open nothing is minimised, and the end of the recording opens the main window.
    void withoutAWindowTheEndOpensOne()
    {
        m_fixture->startRecording();
        QVERIFY(m_coordinator->isRecorderWindowVisible());
        QVERIFY(waitForTask(recording().stopRecording(false)));
        QTRY_COMPARE(m_opened, 1);
    }
};

// On two screens side by side: the window comes back on the screen the pointer is on.
class RecordingWindowStateCoordinatorScreensTest : public RecordingWindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        startBus();
        QCOMPARE(QGuiApplication::screens().size(), 2);
    }
    void init() { makeCoordinator(); }
    void cleanup() { tearDown(); }
    void cleanupTestCase() { m_bus.reset(); }

    void theWindowComesBackOnThePointersScreen_data()
    {
        QTest::addColumn<int>("screen");
        QTest::newRow("first screen") << 0;
        QTest::newRow("second screen") << 1;
    }

    void theWindowComesBackOnThePointersScreen()
    {
        QFETCH(int, screen);
        QScreen *target = QGuiApplication::screens().at(screen);
        showWindow();
        m_fixture->startRecording();
        QTRY_VERIFY(m_window->isMinimized());

        QCursor::setPos(target->geometry().center() + QPoint(100, 100));
        QVERIFY(waitForTask(recording().stopRecording(false)));

        QTRY_VERIFY(!m_window->isMinimized());
        const QRect visible = target->availableGeometry();
        QTRY_COMPARE(m_window->frameGeometry().topLeft(),
            RecordingWindowStateCoordinator::centeredOrigin(visible, m_window->frameGeometry().size()));
        QVERIFY(visible.contains(m_window->frameGeometry()));
    }

    // A window larger than the screen keeps to its top and right edges.
    void aLargeWindowKeepsToTheTopAndRightEdges()
    {
        QScreen *first = QGuiApplication::screens().at(0);
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_window->show();
        QCursor::setPos(first->geometry().center());

        RecordingWindowStateCoordinator::centerWindowOnMouseScreen(*m_window);

        const QRect visible = first->availableGeometry();
        QCOMPARE(m_window->frameGeometry().top(), visible.top());
        QCOMPARE(m_window->frameGeometry().right(), visible.right());
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DESKTOP(RecordingWindowStateCoordinatorTest)
KESTRELUNE_TEST_CLASS_ON_TWO_SCREENS(RecordingWindowStateCoordinatorScreensTest)
#include "RecordingWindowStateCoordinatorTest.moc"
