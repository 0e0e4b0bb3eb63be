#include "platform/x11/FrontmostApplication.h"
#include "support/DictationManagerTestSupport.h"
#include "support/PasteTargetProcess.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/dictation/DictationFinalizingDotView.h"
#include "ui/dictation/DictationOverlayPanel.h"
#include "ui/dictation/DictationRuntimeContentView.h"
#include "ui/dictation/DictationRuntimeWaveformView.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

using State = DictationManager::State;

const QString connectedMessage = u"Connected transcription for dictation session"_s;

QList<double> rounded(const QList<double> &values)
{
    QList<double> result;
    for (const double value : values) {
        result.append(std::round(value * 100) / 100);
    }
    return result;
}

// A dictation manager over the real session services on loopback and a scripted microphone, brought
// into the state a test shows.
class OverlayRig {
public:
    OverlayRig()
    {
        auto script = microphone;
        rig.makeManager(
            std::make_unique<DictationAudioStreamer>(rig.logs.logger(), std::make_unique<ScriptedMicrophone>(script),
                [script] { return std::make_unique<ScriptedMicrophone>(script); }));
    }

    DictationManager &manager() { return *rig.manager; }

    bool listen()
    {
        const int before = rig.logCount(connectedMessage);
        manager().toggleHandsFreeDictation();
        return rig.waitForLog(connectedMessage, before + 1);
    }

    // Loud speech from the microphone, as from its own thread.
    bool speak()
    {
        DictationAudioCapturing::BufferHandler handler;
        {
            const std::lock_guard lock(microphone->mutex);
            handler = microphone->handler;
        }
        if (!handler) {
            return false;
        }
        handler(sineBuffer(captureFormat(), 4800, 0.6));
        return QTest::qWaitFor([this] { return manager().waveformSamples().front() > 0.3; }, 5000);
    }

    // The proxy is not told to finish, so finalizing lasts until the client gives up waiting.
    bool finalize()
    {
        manager().toggleHandsFreeDictation();
        return manager().state() == State::finalizing;
    }

    bool failWithoutMicrophone()
    {
        rig.microphoneAvailable = false;
        manager().toggleHandsFreeDictation();
        return QTest::qWaitFor([this] { return manager().state() == State::failed; }, 5000);
    }

    DictationManagerRig rig;
    std::shared_ptr<MicrophoneScript> microphone = std::make_shared<MicrophoneScript>();
};

// The view's picture without the spinner's square, which turns on a clock of its own.
QImage still(DictationRuntimeContentView &view)
{
    QImage image = view.grab().toImage();
    if (!view.finalizingDot()->isHidden()) {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(view.finalizingDot()->geometry(), Qt::transparent);
    }
    return image;
}

// Whether every pixel outside the area is fully transparent.
bool clearOutside(const QImage &image, const QRect &area)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!area.contains(x, y) && qAlpha(image.pixel(x, y)) != 0) {
                return false;
            }
        }
    }
    return true;
}

// Holds the overlay's fade where it starts whenever the manager's state changes: the test moves it.
void holdFades(DictationManager &manager, QVariantAnimation *fade)
{
    QObject::connect(&manager, &DictationManager::stateChanged, fade, [fade] {
        if (fade->state() == QAbstractAnimation::Running) {
            fade->pause();
        }
    });
}

// What a view that never faded shows in the manager's state at this size.
QImage restingPicture(DictationManager &manager, QSize size)
{
    DictationRuntimeContentView view(manager);
    view.resize(size);
    view.show();
    static_cast<void>(QTest::qWaitForWindowExposed(&view));
    return still(view);
}

} // namespace

class DictationRuntimeWaveformViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void barHeights_data()
    {
        QTest::addColumn<QList<double>>("samples");
        QTest::addColumn<bool>("isFinalizing");
        QTest::addColumn<QList<double>>("heights");
        const QList<double> full { 6.58, 8.35, 10.48, 12.83, 15.16, 17.19, 17.19, 15.16, 12.83, 10.48, 8.35, 6.58 };
        const QList<double> silent(12, 2.0);
        QTest::newRow("full level") << QList<double>(12, 1.0) << false << full;
        QTest::newRow("no samples") << QList<double>() << false << silent;
        QTest::newRow("finalizing with loud samples") << QList<double>(12, 0.9) << true << silent;
        QList<double> firstFive = full.mid(0, 5);
        firstFive.append(QList<double>(7, 2.0));
        QTest::newRow("five samples") << QList<double>(5, 1.0) << false << firstFive;
        QTest::newRow("beyond the bar count") << QList<double>(20, 1.0) << false << full;
        QTest::newRow("over full counts as full") << QList<double>(12, 1.7) << false << full;
        QTest::newRow("noise and negative are silent") << QList<double> { 0.03, -0.5, 0.03, -0.5, 0.03, -0.5, 0.03,
            -0.5, 0.03, -0.5, 0.03, -0.5 } << false << silent;
    }

    void barHeights()
    {
        QFETCH(QList<double>, samples);
        QFETCH(bool, isFinalizing);
        QFETCH(QList<double>, heights);
        const DictationRuntimeWaveformView meter { samples, isFinalizing };
        QCOMPARE(rounded(meter.barHeights()), heights);
    }

    void restingAndThresholdLevels()
    {
        const QList<double> resting = DictationRuntimeWaveformView { QList<double>(12, 0.06) }.barHeights();
        QCOMPARE(resting.size(), 12);
        for (const double height : resting) {
            QVERIFY2(height >= 2.27 && height <= 2.92, qPrintable(QString::number(height)));
        }
        // The two centre bars are equal and the tallest.
        QCOMPARE(resting[5], resting[6]);
        QCOMPARE(*std::max_element(resting.cbegin(), resting.cend()), resting[5]);
        const double justAbove = DictationRuntimeWaveformView { { 0.031 } }.barHeights().front();
        QVERIFY2(justAbove > 2.0 && justAbove < 2.2, qPrintable(QString::number(justAbove)));
        QCOMPARE(DictationRuntimeWaveformView {}.width(), 57.0);
    }
};

// The overlay's content and panel, painted from a real dictation manager's state.
class DictationOverlayPanelTest : public QObject {
    Q_OBJECT

private:
    // Renders the panel in both appearances and checks the shape was drawn over the background.
    static void checkRendered(DictationOverlayPanel &panel, const QString &name)
    {
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            const QImage image = renderPanel(panel, appearance, name);
            QVERIFY(!image.isNull());
            const QRect content = panel.contentView()->contentRect().toAlignedRect();
            QVERIFY2(drawnShare(image, SemanticColors::forAppearance(appearance).windowBackground, content) > 0.5,
                qPrintable(name));
        }
    }

private Q_SLOTS:
    void panelFrame_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<State>("state");
        QTest::addColumn<QRect>("frame");
        // 80 above the bottom edge in bottom-up coordinates is 982 - 80 - 40 = 862 from the top.
        QTest::newRow("listening") << QRect(0, 0, 1512, 982) << State::listening << QRect(666, 862, 180, 40);
        QTest::newRow("finalizing") << QRect(0, 0, 1512, 982) << State::finalizing << QRect(666, 862, 180, 40);
        QTest::newRow("failed") << QRect(0, 0, 1512, 982) << State::failed << QRect(526, 802, 460, 100);
        QTest::newRow("second screen") << QRect(1920, 120, 1280, 800) << State::listening << QRect(2470, 800, 180, 40);
    }

    void panelFrame()
    {
        QFETCH(QRect, screen);
        QFETCH(State, state);
        QFETCH(QRect, frame);
        QCOMPARE(DictationOverlayPanel::panelFrame(screen, DictationOverlayPanel::panelContentSize(state)), frame);
    }

    void everyStateRenders()
    {
        OverlayRig overlay;
        DictationOverlayPanel panel(overlay.manager());
        QVERIFY(panel.contentView()->contentRect().isEmpty());

        QVERIFY(overlay.listen());
        QCOMPARE(panel.size(), QSize(180, 40));
        checkRendered(panel, u"dictation-overlay-listening-quiet"_s);
        QVERIFY(overlay.speak());
        QTRY_COMPARE(panel.contentView()->displayedBarHeights(),
            DictationRuntimeWaveformView { overlay.manager().waveformSamples() }.barHeights());
        checkRendered(panel, u"dictation-overlay-listening"_s);
        QVERIFY(!panel.contentView()->finalizingDot()->isVisible());

        QVERIFY(overlay.finalize());
        QVERIFY(panel.contentView()->finalizingDot()->isVisibleTo(&panel));
        const QRect dot = panel.contentView()->finalizingDot()->geometry();
        QVERIFY(panel.contentView()->contentRect().contains(dot));
        checkRendered(panel, u"dictation-overlay-finalizing"_s);
        QTRY_COMPARE(overlay.manager().state(), State::idle);
        panel.hidePanel();

        QVERIFY(overlay.failWithoutMicrophone());
        QCOMPARE(panel.size(), QSize(460, 100));
        QCOMPARE(panel.contentView()->failureText(), u"Microphone permission is required for dictation."_s);
        checkRendered(panel, u"dictation-overlay-failed"_s);
        // The card rests on the panel's bottom edge, the close button in its top trailing corner.
        const QRectF card = panel.contentView()->contentRect();
        QCOMPARE(card.bottom(), 98.0);
        QCOMPARE(
            panel.contentView()->closeButton()->geometry().topRight(), QPoint(int(card.right()) - 1, int(card.top())));
    }

    // A microphone lost while dictating is said in the overlay for as long as it lasts, while the
    // session goes on; the microphone back, the pill is back.
    void aLostMicrophoneIsSaidWhileDictating()
    {
        OverlayRig overlay;
        DictationOverlayPanel panel(overlay.manager());
        QVERIFY(overlay.listen());
        QVERIFY(overlay.speak());
        DictationAudioCapturing::InputAvailabilityHandler tell;
        {
            const std::lock_guard lock(overlay.microphone->mutex);
            tell = overlay.microphone->availabilityHandler;
        }
        QVERIFY(tell);

        tell(false);
        QVERIFY(overlay.manager().isMicrophoneLost());
        QCOMPARE(overlay.manager().state(), State::listening);
        QVERIFY(overlay.manager().isSessionActive());
        QCOMPARE(panel.size(), QSize(460, 100));
        QVERIFY(panel.contentView()->closeButton()->isHidden());
        checkRendered(panel, u"dictation-overlay-microphone-lost"_s);
        const QRectF card = panel.contentView()->contentRect();
        QVERIFY(QRectF(panel.rect()).contains(card));
        // The words show on the card: its middle holds the marks' colour.
        const QImage image = renderPanel(panel, Appearance::dark, u"dictation-overlay-microphone-lost"_s);
        const qreal ratio = image.devicePixelRatio();
        const QRect text(
            (card.topLeft() * ratio).toPoint() + QPoint(16, 12), (card.size() * ratio).toSize() - QSize(32 + 34, 24));
        const QColor fill = image.pixelColor(text.left() - 8, text.center().y());
        QVERIFY2(drawnShare(image, fill, text) > 0.03, "the card says nothing");

        tell(true);
        QVERIFY(!overlay.manager().isMicrophoneLost());
        QCOMPARE(panel.size(), QSize(180, 40));
        QVERIFY(overlay.finalize());
        QTRY_COMPARE(overlay.manager().state(), State::idle);
        QVERIFY(!overlay.manager().isMicrophoneLost());
    }

    void longFailureWrapsInsideTheCard()
    {
        OverlayRig overlay;
        DictationOverlayPanel panel(overlay.manager());
        overlay.rig.paster->failure = DictationPasteError::Kind::keyboardAccessUnavailable;
        overlay.manager().pasteText(u"earlier words "_s);
        QCOMPARE(overlay.manager().state(), State::failed);
        const QRectF card = panel.contentView()->contentRect();
        // More than one line, still within the panel.
        QVERIFY(card.height() > 50);
        QVERIFY(QRectF(panel.rect()).contains(card));
        checkRendered(panel, u"dictation-overlay-failed-long"_s);
    }

    void closeButtonDismissesTheFailure()
    {
        OverlayRig overlay;
        DictationOverlayPanel panel(overlay.manager());
        QVERIFY(overlay.failWithoutMicrophone());
        panel.showPanel();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QAbstractButton *close = panel.contentView()->closeButton();
        QVERIFY(close->isVisible());
        QCOMPARE(close->accessibleName(), u"Close"_s);
        QCOMPARE(close->focusPolicy(), Qt::NoFocus);
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_COMPARE(overlay.manager().state(), State::idle);
        QCOMPARE(overlay.manager().errorMessage(), QString());
        QVERIFY(!panel.isVisible());
    }

    void aChangeOfStateCrossFades_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("compositor");
        QTest::addColumn<bool>("fades");
        QTest::newRow("the spinner joins the pill") << u"finalize"_s << false << true;
        QTest::newRow("the card replaces the pill") << u"fail"_s << false << true;
        QTest::newRow("the pill comes over the desktop") << u"open"_s << true << true;
        // Without a compositor a transparent window shows black: nothing fades in from the desktop.
        QTest::newRow("the pill comes at once without a compositor") << u"open"_s << false << false;
    }

    // Each change fades for a tenth of a second on an ease-out curve, from the picture shown before
    // (kept where it was on the screen while the panel takes its new size) to the new state's own.
    void aChangeOfStateCrossFades()
    {
        QFETCH(QString, change);
        QFETCH(bool, compositor);
        QFETCH(bool, fades);
        OverlayRig overlay;
        DictationOverlayPanel panel(overlay.manager());
        DictationRuntimeContentView *view = panel.contentView();
        view->setDesktopShowsThrough(compositor);
        QVariantAnimation *fade = view->stateFade();
        holdFades(overlay.manager(), fade);
        if (change == u"finalize"_s) {
            QVERIFY(overlay.listen());
        } else if (change == u"fail"_s) {
            overlay.rig.microphoneAvailable = false;
        }
        panel.showPanel();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QTRY_COMPARE(view->displayedBarHeights(),
            (DictationRuntimeWaveformView { overlay.manager().waveformSamples() }.barHeights()));
        QImage before = still(*view);

        if (change == u"finalize"_s) {
            QVERIFY(overlay.finalize());
        } else {
            overlay.manager().toggleHandsFreeDictation();
            QCOMPARE(overlay.manager().state(), State::listening);
            if (change == u"fail"_s) {
                before = still(*view);
                QTRY_COMPARE(overlay.manager().state(), State::failed);
            }
        }
        if (!fades) {
            QCOMPARE(fade->state(), QAbstractAnimation::Stopped);
            QVERIFY(changedShare(before, still(*view), before.rect()) > 0.2);
            return;
        }
        QCOMPARE(fade->state(), QAbstractAnimation::Paused);
        QCOMPARE(fade->duration(), 100);
        QCOMPARE(view->size(), panel.size());

        // At its start the panel shows the earlier picture where it stood: the window keeps its
        // horizontal centre and its bottom edge.
        fade->setCurrentTime(0);
        // The spinner has not begun to show.
        const QImage start = view->grab().toImage();
        const QRect earlier(
            QPoint((start.width() - before.width()) / 2, start.height() - before.height()), before.size());
        QCOMPARE(start.copy(earlier), before);
        QVERIFY(clearOutside(start, earlier));

        fade->setCurrentTime(50);
        // Eased out: ahead of the clock at its middle.
        QVERIFY2(qAbs(fade->currentValue().toDouble() - 0.685) < 0.01, qPrintable(fade->currentValue().toString()));
        const QImage middle = still(*view);
        QVERIFY(changedShare(middle, start, middle.rect()) > 0.05);

        fade->setCurrentTime(99);
        QCOMPARE(fade->state(), QAbstractAnimation::Paused);
        fade->setCurrentTime(100);
        QCOMPARE(fade->state(), QAbstractAnimation::Stopped);
        QVERIFY(view->finalizingDot()->graphicsEffect() == nullptr);
        QVERIFY(view->closeButton()->graphicsEffect() == nullptr);
        QTRY_COMPARE(view->displayedBarHeights(),
            (DictationRuntimeWaveformView {
                overlay.manager().waveformSamples(), overlay.manager().state() == State::finalizing }
                    .barHeights()));
        const QImage end = still(*view);
        QVERIFY(changedShare(middle, end, middle.rect()) > 0.05);
        QCOMPARE(end, restingPicture(overlay.manager(), view->size()));
    }

    // A failure while the pill fades in starts from the half-faded picture and ends on the card
    // alone; its close button works before the card has faded in.
    void aChangeDuringTheFadeStartsWhereItStands()
    {
        OverlayRig overlay;
        DictationOverlayPanel panel(overlay.manager());
        DictationRuntimeContentView *view = panel.contentView();
        view->setDesktopShowsThrough(true);
        QVariantAnimation *fade = view->stateFade();
        holdFades(overlay.manager(), fade);
        overlay.rig.microphoneAvailable = false;
        panel.showPanel();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        overlay.manager().toggleHandsFreeDictation();
        QCOMPARE(overlay.manager().state(), State::listening);
        fade->setCurrentTime(50);
        const QImage halfway = view->grab().toImage();

        QTRY_COMPARE(overlay.manager().state(), State::failed);
        QCOMPARE(fade->state(), QAbstractAnimation::Paused);
        QCOMPARE(fade->currentTime(), 0);
        const QImage start = view->grab().toImage();
        const QRect earlier(
            QPoint((start.width() - halfway.width()) / 2, start.height() - halfway.height()), halfway.size());
        QCOMPARE(start.copy(earlier), halfway);

        fade->setCurrentTime(40);
        QAbstractButton *close = view->closeButton();
        QVERIFY(close->isVisible());
        fade->setCurrentTime(100);
        QCOMPARE(still(*view), restingPicture(overlay.manager(), view->size()));

        overlay.manager().toggleHandsFreeDictation();
        QTRY_COMPARE(overlay.manager().state(), State::failed);
        fade->setCurrentTime(40);
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_COMPARE(overlay.manager().state(), State::idle);
        QVERIFY(!panel.isVisible());
    }

    // The card fades out with its own words although the next session clears the message first.
    void theCardKeepsItsWordsWhileItFadesOut()
    {
        OverlayRig overlay;
        DictationOverlayPanel panel(overlay.manager());
        DictationRuntimeContentView *view = panel.contentView();
        QVariantAnimation *fade = view->stateFade();
        holdFades(overlay.manager(), fade);
        QVERIFY(overlay.failWithoutMicrophone());
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QTRY_COMPARE(view->size(), QSize(460, 100));
        fade->setCurrentTime(fade->duration());
        const QImage card = view->grab().toImage();

        overlay.manager().toggleHandsFreeDictation();
        QCOMPARE(overlay.manager().state(), State::listening);
        QCOMPARE(overlay.manager().errorMessage(), QString());
        fade->setCurrentTime(0);
        const QImage start = view->grab().toImage();
        // The small window shows the middle of the card's bottom, where the message runs.
        const QRect slice(QPoint((card.width() - start.width()) / 2, card.height() - start.height()), start.size());
        QCOMPARE(start, card.copy(slice));
    }

    void closeButtonAfterTheManagerIsGoneDoesNothing()
    {
        auto overlay = std::make_unique<OverlayRig>();
        DictationRuntimeContentView content(overlay->manager());
        content.resize(460, 100);
        QVERIFY(overlay->failWithoutMicrophone());
        QAbstractButton *close = content.closeButton();
        overlay.reset();
        close->click();
        QTest::qWait(20);
        QVERIFY(content.contentRect().isValid());
    }
};

// The panel on an X server and window manager of its own, in front of another application.
class DictationOverlayPanelX11Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showingTheOverlayLeavesTheActiveWindowAndShowsEverywhere()
    {
        PasteTargetProcess target;
        QVERIFY2(target.start(), qPrintable(target.errorString()));
        QTRY_VERIFY(frontmostApplication() && frontmostApplication()->window == target.window());

        OverlayRig overlay;
        DictationOverlayPanel panel(overlay.manager());
        QVERIFY(overlay.listen());
        panel.showPanel();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QTRY_COMPARE(panel.geometry(), DictationOverlayPanel::panelFrame(screen, QSize(180, 40)));
        QTest::qWait(100);
        QCOMPARE(frontmostApplication()->window, target.window());
        QVERIFY(!panel.isActiveWindow());
        const QByteArray state = runTool(u"xprop"_s, { u"-id"_s, QString::number(panel.winId()), u"_NET_WM_STATE"_s });
        // Openbox keeps a sticky window on the desktop that stands for all of them.
        const QByteArray desktop
            = runTool(u"xprop"_s, { u"-id"_s, QString::number(panel.winId()), u"_NET_WM_DESKTOP"_s });
        QVERIFY2(desktop.contains("4294967295"), desktop.constData());
        QVERIFY2(state.contains("_NET_WM_STATE_ABOVE"), state.constData());

        // A click on the panel leaves the focus where it was.
        QTest::mouseClick(
            panel.contentView(), Qt::LeftButton, {}, panel.contentView()->contentRect().center().toPoint());
        QTest::qWait(100);
        QCOMPARE(frontmostApplication()->window, target.window());

        // Cancelled, the next session fails.
        overlay.manager().stop();
        overlay.manager().start(overlay.rig.permissionManager.get());
        QVERIFY(overlay.failWithoutMicrophone());
        panel.showPanel();
        QTRY_COMPARE(panel.geometry(), DictationOverlayPanel::panelFrame(screen, QSize(460, 100)));
        QCOMPARE(frontmostApplication()->window, target.window());
    }

    void goingWithoutACompositorNeverPaintsBlack_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("the dictation is pasted") << u"finish"_s;
        QTest::newRow("the session is cancelled") << u"cancel"_s;
        QTest::newRow("the failure is dismissed") << u"dismiss"_s;
    }

    // Without a compositor the X server shows a transparent pixel black. As it shows the screen, the
    // overlay that goes leaves the desktop behind it as it was: nothing beside the pill or card it
    // showed ever shows black (where it was, the window manager may show black for a frame until the
    // window beneath repaints), and once it has gone nothing at all.
    void goingWithoutACompositorNeverPaintsBlack()
    {
        QFETCH(QString, end);
        DesktopBackdrop backdrop(QColor(0x40, 0xa0, 0x40));
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
        OverlayRig overlay;
        DictationOverlayPanel panel(overlay.manager());
        // Every shape the overlay takes on screen: the pill and the card are black themselves.
        QRegion shown;
        connect(&overlay.manager(), &DictationManager::panelFrameUpdateRequested, this, [&panel, &shown] {
            if (panel.isVisible()) {
                shown += panel.mask().translated(panel.geometry().topLeft());
            }
        });
        QVERIFY(end == u"dismiss"_s ? overlay.failWithoutMicrophone() : overlay.listen());
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QTRY_COMPARE(panel.contentView()->stateFade()->state(), QAbstractAnimation::Stopped);
        const QRect area = panel.geometry();
        QVERIFY(!shown.isEmpty());
        QTRY_VERIFY(blackShareOnScreen(area, shown) < 0.001);

        if (end == u"finish"_s) {
            FakeWebSocketConnection *connection = overlay.rig.env.connection(0);
            DictationManagerRig::commit(connection, u"Buy stamps"_s);
            DictationManagerRig::finishOnEndOfStream(connection);
            overlay.manager().toggleHandsFreeDictation();
            QTRY_COMPARE(overlay.rig.paster->pastes.size(), 1);
        } else if (end == u"dismiss"_s) {
            QTest::mouseClick(panel.contentView()->closeButton(), Qt::LeftButton);
        } else {
            overlay.manager().stop();
        }
        QTRY_COMPARE(overlay.manager().state(), State::idle);
        double blackest = 0;
        QElapsedTimer watching;
        watching.start();
        while (watching.elapsed() < 300) {
            blackest = std::max(blackest, blackShareOnScreen(area, shown));
            QTest::qWait(20);
        }
        QVERIFY2(blackest < 0.001, qPrintable(QString::number(blackest)));
        QTRY_VERIFY(blackShareOnScreen(area) < 0.001);
        QVERIFY(!panel.isVisible());
    }
};

KESTRELUNE_TEST_CLASS(DictationRuntimeWaveformViewTest)
KESTRELUNE_TEST_CLASS(DictationOverlayPanelTest)
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(DictationOverlayPanelX11Test)
#include "DictationOverlayTest.moc"
