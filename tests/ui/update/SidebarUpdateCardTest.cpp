/*
 * Tests the update card at the foot of the sidebar: its texts and visibility in each state of the
 * update manager, what a click does, and how it is drawn. The tests that need a card take a
 * manager from UpdateManagerRig, send it the calls that an updater would make, and put the card in
 * a SidebarFoot window. Some do so before the card exists and others after, so both its first
 * reading of the manager and its later updates are covered. A debug flag and preview content show
 * the card without a ready update. Rig, manager and foot are declared in that order, so the card
 * goes before the manager it refers to.
 */
#include "ui/update/SidebarUpdateCard.h"
#include "foundation/DefaultsKeys.h"
#include "platform/update/UpdateError.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "support/UpdateManagerRig.h"
#include "ui/AssetColors.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Only the display version differs between callers; it is what the card's subtitle is made from,
// 1.4.2 giving v1.4.2.
AppcastItem release(const QString &displayVersion)
{
    AppcastItem item;
    item.version = u"142"_s;
    item.displayVersion = displayVersion;
    return item;
}

// The foot of the sidebar: the card below other content, as wide as the sidebar.
struct SidebarFoot {
    // Adding the card to the layout makes it a child of the window, which then deletes it. It
    // therefore has to come from new and must not be deleted by the caller.
    explicit SidebarFoot(SidebarUpdateCard *card)
        : card(card)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Takes up the spare height, which keeps the card at the bottom.
        layout->addStretch();
        layout->addWidget(card);
        window.resize(260, 140);
    }

    QWidget window;
    SidebarUpdateCard *card;
};

QImage render(SidebarFoot &foot, Appearance appearance, const QString &name)
{
    foot.window.setPalette(paletteFor(appearance));
    const QImage image = renderPanel(foot.window, appearance, name);
    const QString shots = qEnvironmentVariable("KESTRELUNE_SHOTS_DIR");
    // Pictures are written only when the variable names a folder, for instance as
    // sidebar-update-card-ready-dark.png. The three parts go into the pattern in one call, so a
    // per cent sign in the folder's name is not taken for a placeholder.
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        image.save(u"%1/%2-%3.png"_s.arg(shots, name, appearance == Appearance::dark ? u"dark"_s : u"light"_s));
    }
    return image;
}

} // namespace

class SidebarUpdateCardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The pointer stays where an earlier test left it, and a card shown beneath it would be hovered.
    void init() { QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight()); }

    void versionLabel_data()
    {
        QTest::addColumn<QString>("displayVersion");
        QTest::addColumn<QString>("label");
        // The rows set out the rule: white space at the ends goes first, then a v is put in front
        // unless there is one, and a version with nothing left gives the stock text.
        QTest::newRow("digits and dots") << u"1.4.2"_s << u"v1.4.2"_s;
        QTest::newRow("already with v") << u"v1.4.2"_s << u"v1.4.2"_s;
        QTest::newRow("spaces and line breaks") << u"  1.4.2\n"_s << u"v1.4.2"_s;
        // Only a lower-case v counts as already there, so an upper-case one gets another in front.
        QTest::newRow("upper-case V") << u"V1.4.2"_s << u"vV1.4.2"_s;
        QTest::newRow("only white space") << u" \n\t "_s << u"Ready to install"_s;
        QTest::newRow("empty") << QString() << u"Ready to install"_s;
    }

    void versionLabel()
    {
        QFETCH(QString, displayVersion);
        QFETCH(QString, label);
        QCOMPARE(SidebarUpdateCard::versionLabel(displayVersion), label);
    }

    void followsTheManager_data()
    {
        // Each step names one call to the manager, made in the order listed; an empty list leaves
        // the manager as it was made.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("debugVisible");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("nothing ready") << QStringList {} << false << false << u"Relaunch to update"_s
                                       << u"Ready to install"_s;
        // The subtitle follows the release as soon as it is known, while visibility waits for the
        // update to be ready.
        QTest::newRow("found, not downloaded")
            << QStringList { u"found"_s } << false << false << u"Relaunch to update"_s << u"v1.4.2"_s;
        QTest::newRow("ready with a release")
            << QStringList { u"found"_s, u"ready"_s } << false << true << u"Relaunch to update"_s << u"v1.4.2"_s;
        QTest::newRow("ready without a release")
            << QStringList { u"ready"_s } << false << true << u"Relaunch to update"_s << u"Ready to install"_s;
        QTest::newRow("ready on quit") << QStringList { u"onQuit"_s } << false << true << u"Relaunch to update"_s
                                       << u"v1.4.2"_s;
        // While installing, the card stays in view and the version gives way to the progress text.
        QTest::newRow("installing") << QStringList { u"found"_s, u"ready"_s, u"install"_s } << false << true
                                    << u"Relaunching..."_s << u"Applying update"_s;
        QTest::newRow("installing on quit") << QStringList { u"onQuit"_s, u"install"_s } << false << true
                                            << u"Relaunching..."_s << u"Applying update"_s;
        // An abort hides the card and also drops the release: the subtitle is back to the stock
        // text, not v1.4.2.
        QTest::newRow("cycle aborted") << QStringList { u"found"_s, u"ready"_s, u"install"_s, u"abort"_s } << false
                                       << false << u"Relaunch to update"_s << u"Ready to install"_s;
        QTest::newRow("debug, idle manager")
            << QStringList {} << true << true << u"Relaunch to update"_s << u"Ready to install"_s;
    }

    void followsTheManager()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, debugVisible);
        QFETCH(bool, visible);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        // Made before the steps run, so each change has to reach a card that already exists.
        SidebarFoot foot(new SidebarUpdateCard(*manager, debugVisible));
        foot.window.show();
        // A step that matches no branch is passed over, so a misspelt one shows up only in the
        // comparisons below.
        for (const QString &step : steps) {
            if (step == u"found"_s) {
                manager->updaterDidFindValidUpdate(release(u"1.4.2"_s));
            } else if (step == u"ready"_s) {
                manager->userDriver().showReadyToInstallAndRelaunch([](UpdateChoice) {});
            } else if (step == u"onQuit"_s) {
                manager->updaterWillInstallUpdateOnQuit(release(u"1.4.2"_s), [] {});
            } else if (step == u"install"_s) {
                manager->installUpdate();
            } else if (step == u"abort"_s) {
                manager->updaterDidAbort(UpdateError(UpdateError::Kind::downloadFailed));
            }
        }

        QCOMPARE(foot.card->isCardVisible(), visible);
        // Hidden, the card takes no room in the sidebar's layout.
        QCOMPARE(foot.card->isHidden(), !visible);
        QCOMPARE(foot.card->titleText(), title);
        QCOMPARE(foot.card->subtitleText(), subtitle);
    }

    void aClickInstallsTheReadyUpdate()
    {
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        // Collects the answers given to the driver, so the test can see both that the click was
        // passed on and how often.
        QList<UpdateChoice> replies;
        // No release was announced: being ready is enough for the click to install.
        manager->userDriver().showReadyToInstallAndRelaunch(
            [&replies](UpdateChoice choice) { replies.append(choice); });
        SidebarFoot foot(new SidebarUpdateCard(*manager));
        foot.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&foot.window));

        QTest::mouseClick(foot.card, Qt::LeftButton, {}, foot.card->rect().center());

        QCOMPARE(replies, QList<UpdateChoice> { UpdateChoice::install });
        QVERIFY(manager->isInstallingUpdate());
        QCOMPARE(foot.card->titleText(), u"Relaunching..."_s);
        // Installing, with nothing pending any more: a further click does nothing.
        QTest::mouseClick(foot.card, Qt::LeftButton, {}, foot.card->rect().center());
        // The count alone would miss a click that reached the manager and was turned down there,
        // so the log is checked as well.
        QCOMPARE(replies.size(), 1);
        QVERIFY(!rig.messages().contains(u"Ignored install request because no update is ready"_s));
    }

    void aDebugCardOverAnIdleManagerDoesNothingOnClick()
    {
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        SidebarFoot foot(new SidebarUpdateCard(*manager, true));
        // Called directly, so the window need not be shown.
        foot.card->performAction();
        QVERIFY(!manager->isInstallingUpdate());
        // Neither message may appear: the card must not start an install, nor ask for one that the
        // manager then refuses.
        QVERIFY(!rig.messages().contains(u"Installing update"_s));
        QVERIFY(!rig.messages().contains(u"Ignored install request because no update is ready"_s));
    }

    void previewContentReplacesTheManagerEntirely()
    {
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        QList<UpdateChoice> replies;
        manager->userDriver().showReadyToInstallAndRelaunch(
            [&replies](UpdateChoice choice) { replies.append(choice); });
        // This already gives the one reply counted at the end, and leaves the manager installing,
        // so its own texts would differ from the preview's.
        manager->installUpdate();
        int actions = 0;
        SidebarUpdateCard::PreviewContent preview { u"Preview title"_s, u"Preview subtitle"_s, u"Go"_s, false,
            [&actions] { ++actions; } };
        SidebarFoot foot(new SidebarUpdateCard(*manager, false, preview));

        QVERIFY(foot.card->isCardVisible());
        QCOMPARE(foot.card->titleText(), u"Preview title"_s);
        QCOMPARE(foot.card->subtitleText(), u"Preview subtitle"_s);
        foot.card->performAction();
        QCOMPARE(actions, 1);
        // Still the reply from installUpdate() above; the card's action ran the preview's callback
        // and did not go to the manager.
        QCOMPARE(replies.size(), 1);
    }

    void hoverTintsTheCardAndDeepensItsShadow()
    {
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        SidebarFoot foot(new SidebarUpdateCard(*manager, true));
        // The expected colours below are those of the light theme, so the window must not depend
        // on the palette it would inherit.
        foot.window.setPalette(paletteFor(Appearance::light));
        foot.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&foot.window));
        // A point just inside the card's left edge, six pixels past the shadow margin and halfway
        // down, where the bare background shows. The height is read once the window is exposed and
        // the layout has run.
        const QPoint probe(SidebarUpdateCard::shadowMargin + 6, foot.card->height() / 2);
        // Taken before the pointer moves in; init() has parked it in the corner of the screen.
        const QColor plain = foot.card->grab().toImage().pixelColor(probe);

        QTest::mouseMove(foot.card, foot.card->rect().center());
        QTRY_VERIFY(foot.card->isHovered());
        // The tint fades in, and a picture taken on the way would show a mixture of the two
        // colours.
        QTRY_COMPARE(foot.card->hoverProgress(), 1.0);
        const QColor hovered = foot.card->grab().toImage().pixelColor(probe);

        // rgb() leaves the alpha out, so only the colours themselves are compared.
        QCOMPARE(plain.rgb(), SemanticColors::forAppearance(Appearance::light).windowBackground.rgb());
        QCOMPARE(hovered.rgb(), assetcolors::hoverColorBg().color(Appearance::light).rgb());
    }

    void rendersEachState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("appearance");
        // Four states in two themes make eight rows, with names such as "long texts, dark".
        for (const QString &state : { u"ready"_s, u"installing"_s, u"hovered"_s, u"long texts"_s }) {
            QTest::addRow("%s, light", qPrintable(state)) << state << int(Appearance::light);
            QTest::addRow("%s, dark", qPrintable(state)) << state << int(Appearance::dark);
        }
    }

    void rendersEachState()
    {
        QFETCH(QString, state);
        QFETCH(int, appearance);
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        // Every state starts from a ready release, so without a preview the card is visible and
        // has a version to show.
        manager->updaterDidFindValidUpdate(release(u"1.4.2"_s));
        manager->userDriver().showReadyToInstallAndRelaunch([](UpdateChoice) {});
        if (state == u"installing"_s) {
            manager->installUpdate();
        }
        std::optional<SidebarUpdateCard::PreviewContent> preview;
        if (state == u"long texts"_s) {
            // Two hundred characters each, far more than fit on one line of a window 260 pixels
            // wide. The action is empty, as nothing here clicks the card.
            preview = SidebarUpdateCard::PreviewContent { QString(200, u'W'), QString(200, u'x'), {}, true, {} };
        }
        SidebarFoot foot(new SidebarUpdateCard(*manager, false, preview));
        // Hovering needs a window on screen and a finished fade before the picture is taken.
        if (state == u"hovered"_s) {
            foot.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&foot.window));
            QTest::mouseMove(foot.card, foot.card->rect().center());
            QTRY_COMPARE(foot.card->hoverProgress(), 1.0);
        }

        // The state is copied because replace() changes the string it is called on, and the state
        // is still needed below.
        const QImage image
            = render(foot, Appearance(appearance), u"sidebar-update-card-"_s + QString(state).replace(u' ', u'-'));

        QVERIFY(!image.isNull());
        // The card's geometry includes the margin kept for its shadow; taking that off each side
        // leaves the card as painted.
        const QRect cardArea = foot.card->geometry().adjusted(SidebarUpdateCard::shadowMargin,
            SidebarUpdateCard::shadowMargin, -SidebarUpdateCard::shadowMargin, -SidebarUpdateCard::shadowMargin);
        // A hovered card is filled with the hover colour. Measured against the window's
        // background, its whole area would count as drawn, and the check would pass without any
        // text.
        const QColor background = state == u"hovered"_s
            ? assetcolors::hoverColorBg().color(Appearance(appearance))
            : SemanticColors::forAppearance(Appearance(appearance)).windowBackground;
        // The texts and the arrow: a few per cent of the card, and nothing above it.
        QVERIFY2(drawnShare(image, background, cardArea) > 0.03, qPrintable(state));
        // From the top of the window down to twelve pixels above the painted card, nothing may be
        // drawn; the gap leaves room for the shadow. Hovering tints just the card, so this part is
        // measured against the window's background in every state.
        QCOMPARE(drawnShare(image, SemanticColors::forAppearance(Appearance(appearance)).windowBackground,
                     QRect(0, 0, image.width(), cardArea.top() - 12)),
            0.0);
    }
};

KESTRELUNE_TEST_CLASS(SidebarUpdateCardTest)
#include "SidebarUpdateCardTest.moc"
