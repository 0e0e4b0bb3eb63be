/*
 * Drives a real share panel and its model against canned HTTP replies and checks what a person
 * would see and what was sent. Before each test or data row, init() builds a new clock, toast
 * model and share model and sets the reply that lists two invited people; makePanel() then joins
 * them to a panel. A test shows the panel, waits for the replies it depends on, clicks or types,
 * and reads the result from the panel, the model, the toasts, the recorded clipboard or a rendered
 * picture. The panel borrows the models, so each test lets go of its panel before cleanup()
 * destroys them.
 */
#include "ui/notes/detail/MacShareMenuView.h"

#include "support/ManualClock.h"
#include "support/PopoverFit.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/ToastViewModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

User ownerNamed(std::optional<QString> name)
{
    User user;
    user.id = 7;
    user.name = std::move(name);
    user.email = u"ada@example.com"_s;
    return user;
}

// An absent name leaves the key out of the object altogether, rather than sending a null or empty
// one.
QJsonObject person(const QString &email, const std::optional<QString> &name, const QString &status)
{
    QJsonObject object { { u"email"_s, email }, { u"status"_s, status } };
    if (name) {
        object.insert(u"name"_s, *name);
    }
    return object;
}

} // namespace

// The share panel over the real share model, talking to the loopback service: who it lists, when
// Share may be pressed, the copy button's states and notices, and how it looks. On a display of its
// own: its popovers close when another test's window takes the focus, and it copies to the clipboard.
class MacShareMenuViewTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

    std::shared_ptr<ManualClock> m_clock;
    // Handed to the panel as a raw pointer, so it has to outlive every panel a test makes.
    std::unique_ptr<ToastViewModel> m_toasts;
    // Holds the typed addresses, the access mode and the share error apart from the panel, which
    // is why tests can set or read them here directly.
    std::unique_ptr<MacShareMenuViewModel> m_model;
    // Texts passed to the model's copy callback, in order, so a test can compare the whole list
    // and notice a second copy.
    QStringList m_clipboard;

    // The id "meeting" is the one in the routes and in the copied link, such as
    // /api/shared-users/meeting and /notes/meeting. Change it here and the replies no longer match
    // the requests.
    [[nodiscard]] Recording note() const
    {
        Recording note(u"meeting"_s, QDateTime(QDate(2024, 5, 3), QTime(9, 5), Qt::UTC));
        note.recordingId = u"meeting"_s;
        note.isProcessed = true;
        return note;
    }

    // An empty owner stands for a note whose owner is unknown, and the list then starts with the
    // invited people. The panel shares m_clock with the toast model, so one advance() moves time
    // for both.
    [[nodiscard]] std::unique_ptr<MacShareMenuView> makePanel(std::optional<User> owner, bool showsHeader = false)
    {
        MacShareMenuView::Environment environment;
        environment.toastViewModel = m_toasts.get();
        environment.clock = m_clock;
        return std::make_unique<MacShareMenuView>(note(), owner, *m_model, showsHeader, std::move(environment));
    }

private Q_SLOTS:
    void init()
    {
        setUpFixture();
        QApplication::setPalette(paletteFor(Appearance::light));
        m_clock = std::make_shared<ManualClock>();
        m_toasts = std::make_unique<ToastViewModel>(m_clock);
        // Qt Test runs all functions and rows on one object, so texts copied by an earlier test
        // would still be here.
        m_clipboard.clear();
        m_model = std::make_unique<MacShareMenuViewModel>(
            u"https://app.example"_s, [this](const QString &text) { m_clipboard.append(text); },
            MacShareMenuViewModel::Services { m_service, m_repository });
        // One person has a name and one does not, so each test sees both kinds of row. With an
        // owner the list comes to three entries, the count that several tests wait for.
        m_api->route("GET", u"/api/shared-users/meeting"_s)
            .respond(HttpResponse::json(QJsonObject { { u"users"_s,
                QJsonArray { person(u"ben@example.com"_s, u"Ben Ortiz"_s, u"accepted"_s),
                    person(u"cleo@example.com"_s, std::nullopt, u"pending invite"_s) } } }));
    }

    void cleanup()
    {
        // Rows that run dark change the palette of the whole application; putting light back keeps
        // that from reaching the next test.
        QApplication::setPalette(paletteFor(Appearance::light));
        // The model was built on the fixture's service and repository, so it goes before
        // tearDownFixture().
        m_model.reset();
        m_toasts.reset();
        tearDownFixture();
    }

    void listsTheOwnerThenEveryInvitedPerson_data()
    {
        QTest::addColumn<std::optional<User>>("owner");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("named owner") << std::optional(ownerNamed(u"Ada Lovelace"_s))
                                     << QStringList { u"Ada Lovelace (You)"_s, u"Ben Ortiz"_s, u"cleo@example.com"_s };
        // The owner's title is the name followed by " (You)", so with no name only the suffix is
        // left. An invited person without a name is listed by address instead.
        QTest::newRow("owner without a name") << std::optional(ownerNamed(std::nullopt))
                                              << QStringList { u" (You)"_s, u"Ben Ortiz"_s, u"cleo@example.com"_s };
        QTest::newRow("no owner") << std::optional<User>() << QStringList { u"Ben Ortiz"_s, u"cleo@example.com"_s };
    }

    void listsTheOwnerThenEveryInvitedPerson()
    {
        QFETCH(std::optional<User>, owner);
        QFETCH(QStringList, titles);
        const auto panel = makePanel(owner);
        panel->show();
        // The list arrives with a reply from the loopback service, so it is polled for rather than
        // read right after show().
        QTRY_COMPARE(panel->personTitles(), titles);
        // Showing the panel must ask for the list once; a second request would fail here even if
        // the titles came out right.
        QCOMPARE(requests("GET", u"/api/shared-users/meeting"_s).size(), 1);
        QVERIFY(panel->statusButton(u"cleo@example.com"_s) != nullptr);
        // The service sends "pending invite" in lower case, and the button's accessible name has
        // each word capitalised.
        QCOMPARE(panel->statusButton(u"cleo@example.com"_s)->accessibleName(), u"Pending Invite"_s);
    }

    void shareNeedsAnAddress()
    {
        const auto panel = makePanel(ownerNamed(u"Ada"_s));
        panel->show();
        QVERIFY(!panel->shareButton()->isEnabled());
        QTest::keyClicks(panel->emailField(), u"  "_s);
        // The model keeps the text exactly as typed, spaces included, while the button ignores
        // blanks: two spaces leave Share disabled, and adding "d" enables it. No complete address
        // is needed for that.
        QCOMPARE(m_model->enteredEmails(), u"  "_s);
        QVERIFY(!panel->shareButton()->isEnabled());
        QTest::keyClicks(panel->emailField(), u"d"_s);
        QVERIFY(panel->shareButton()->isEnabled());
        // Return neither shares nor clears the field.
        QTest::keyClick(panel->emailField(), Qt::Key_Return);
        QCOMPARE(panel->emailField()->text(), u"  d"_s);
        // Lets the event loop run for 20 ms, so a share request started by Return has time to
        // reach the service. Checked at once, the list could be empty just because nothing had
        // been sent yet.
        QTest::qWait(20);
        QVERIFY(requests("POST", u"/api/recording/meeting/share"_s).isEmpty());
    }

    // A copy shows "Copied" for 2 s after the last one and announces the link; an access change
    // turns the button back at once.
    void aCopiedLinkIsAnnouncedAndTurnsBackAfterTwoSeconds()
    {
        const auto panel = makePanel(ownerNamed(u"Ada"_s));
        panel->show();
        // The toast's subtitle depends on who may open the link, so the click waits until the
        // access state has loaded.
        QTRY_VERIFY(m_model->hasLoadedPublicShareState());
        panel->copyLinkButton()->click();
        QTRY_VERIFY(panel->didCopyLink());
        QCOMPARE(m_clipboard, QStringList { u"https://app.example/notes/meeting"_s });
        QCOMPARE(m_toasts->bottomToasts().size(), 1);
        QCOMPARE(m_toasts->bottomToasts().constFirst().title, u"Link copied to clipboard"_s);
        QCOMPARE(m_toasts->bottomToasts().constFirst().subtitle, std::optional(u"Only invited people can access"_s));
        // Pins the limit from both sides: still "Copied" at 1999 ms, and turned back once the last
        // millisecond makes 2000. The test's clock moves by these steps, so a slow machine does
        // not shift the result.
        m_clock->advance(1999ms);
        QVERIFY(panel->didCopyLink());
        m_clock->advance(1ms);
        QTRY_VERIFY(!panel->didCopyLink());
    }

    // Choosing the mode already shown closes the popover and announces nothing; another mode is
    // announced at once.
    void theAccessPopoverOffersBothModes()
    {
        // Reply for the change to everyone. The route belongs to this test alone, as the others
        // leave the access mode as it is.
        m_api->route("PATCH", u"/api/recordings/meeting/public"_s)
            .respond(HttpResponse::json(detailJSON(u"meeting"_s, u"2024-05-03T09:05:00Z"_s)));
        const auto panel = makePanel(ownerNamed(u"Ada"_s));
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        QTRY_VERIFY(m_model->hasLoadedPublicShareState());
        panel->accessModeButton()->click();
        QVERIFY(panel->isShowingAccessModePopover());
        QTRY_VERIFY(panel->accessModePopover()->isVisible());
        panel->chooseAccessMode(MacShareMenuViewModel::AccessMode::selectedUsers);
        QTRY_VERIFY(!panel->isShowingAccessModePopover());
        // A toast could come slightly after the popover closes, so the event loop gets 20 ms
        // before the test concludes that there is none.
        QTest::qWait(20);
        QVERIFY(m_toasts->bottomToasts().isEmpty());
        panel->accessModeButton()->click();
        panel->chooseAccessMode(MacShareMenuViewModel::AccessMode::everyone);
        QTRY_COMPARE(m_toasts->bottomToasts().size(), 1);
        QCOMPARE(m_toasts->bottomToasts().constFirst().title, u"Anyone with the link can access"_s);
        QCOMPARE(m_model->currentAccessMode(), MacShareMenuViewModel::AccessMode::everyone);
    }

    void popoversStayInsideTheWindow_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<bool>("personMenu");
        QTest::newRow("delete, light") << Appearance::light << true;
        QTest::newRow("delete, dark") << Appearance::dark << true;
        QTest::newRow("access, light") << Appearance::light << false;
        QTest::newRow("access, dark") << Appearance::dark << false;
    }

    // The panel's popovers open over controls at its edges, away from the screen's edges: each stays
    // inside the window, its arrow still on the control.
    void popoversStayInsideTheWindow()
    {
        QFETCH(Appearance, appearance);
        QFETCH(bool, personMenu);
        QApplication::setPalette(paletteFor(appearance));
        const auto panel = makePanel(ownerNamed(u"Ada Lovelace"_s));
        panel->setPalette(paletteFor(appearance));
        panel->move(200, 120);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        QTRY_COMPARE(panel->personTitles().size(), 3);
        QTRY_VERIFY(m_model->hasLoadedPublicShareState());
        // The window manager may still move the window to fit its frame after it is shown; the popover
        // is placed against where the window ends up.
        QRect placed = panel->geometry();
        QElapsedTimer still;
        still.start();
        // The lambda runs again at each poll and passes once the geometry has kept still for 250
        // ms. Any move restarts the timer: a window that shifts at 100 ms passes at 350 ms at the
        // earliest. Both variables live outside the lambda so that they last from poll to poll.
        QTRY_VERIFY([&] {
            if (panel->geometry() != placed) {
                placed = panel->geometry();
                still.restart();
            }
            return still.elapsed() >= 250;
        }());
        QAbstractButton *control = personMenu ? panel->statusButton(u"cleo@example.com"_s) : panel->accessModeButton();
        QVERIFY(control != nullptr);
        control->click();
        // A popover closes, and goes, when another window takes the display's focus: the wait ends then
        // too, and there is no place left to read.
        const QPointer<QWidget> popover = personMenu ? panel->sharedUserPopover() : panel->accessModePopover();
        QVERIFY(popover != nullptr);
        QVERIFY2(waitUntilShownOrGone(popover),
            "the popover closed before it could be measured, as when another window takes the display's focus");
        const QRect window = panel->geometry();
        const QRect frame = popover->geometry();
        keepDisplayPicture(
            window.united(frame), appearance, u"share-%1-popover"_s.arg(personMenu ? u"delete"_s : u"access"_s));
        const QString outside = popoverOutside(frame, window, u"the window"_s);
        QVERIFY2(outside.isEmpty(), qPrintable(outside));
        // The button's own geometry is relative to its parent, so it is mapped to screen
        // coordinates before it is compared with the popover's.
        const QRect at(control->mapToGlobal(QPoint(0, 0)), control->size());
        // Only the horizontal position is compared, with both edges left out. A popover with left
        // 300 and width 200 has right() 499, so the control's centre must lie from 301 to 498.
        QVERIFY2(frame.left() < at.center().x() && at.center().x() < frame.right(),
            "the popover stands away from its control");
        // Asked again because the popover may have gone since the wait ended, and close() on a
        // null pointer would crash the test.
        QVERIFY2(popover, "the popover closed on its own");
        popover->close();
    }

    // A failed share is told in an alert that shows the service's words as plain text, or a general
    // sentence when it gave none; closing the alert acknowledges the failure.
    void aFailedShareIsToldInAnAlert_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // The alert's text is rich text, so the tags in the message must come out escaped. Left as
        // they are, they would turn the address italic instead of being shown.
        QTest::newRow("light, the service's words") << Appearance::light << u"<i>ben@example.com</i> is blocked"_s
                                                    << u"&lt;i&gt;ben@example.com&lt;/i&gt; is blocked"_s;
        QTest::newRow("dark, no words") << Appearance::dark << QString() << u"Something went wrong."_s;
    }

    void aFailedShareIsToldInAnAlert()
    {
        QFETCH(Appearance, appearance);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QApplication::setPalette(paletteFor(appearance));
        const auto panel = makePanel(ownerNamed(u"Ada"_s));
        panel->show();
        m_model->setShareErrorMessage(message);

        // Read without waiting: setting the message on the model has to open the alert in the same
        // call. The second row shows that a message without words opens it too.
        QMessageBox *alert = panel->sharingFailedAlert();
        QVERIFY(alert != nullptr);
        QCOMPARE(alert->windowTitle(), u"Sharing Failed"_s);
        QCOMPARE(alert->text(), u"<b>Sharing Failed</b><p>%1</p>"_s.arg(shown));
        const QImage image = renderPanel(*alert, appearance, u"share-failed-alert"_s);
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        QVERIFY2(drawnShare(image, background, image.rect()) > 0.01, "the alert rendered blank");

        alert->buttons().constFirst()->click();
        // The error must be cleared as soon as the button is clicked, while the alert itself may
        // take a few turns of the event loop to go, hence the wait after it.
        QCOMPARE(m_model->shareErrorMessage(), std::nullopt);
        QTRY_VERIFY(panel->sharingFailedAlert() == nullptr);
    }

    // The panel, open with an address typed while the appearance changes, takes the new one at once.
    void followsAChangeOfAppearance_data()
    {
        QTest::addColumn<Appearance>("from");
        QTest::addColumn<Appearance>("to");
        QTest::newRow("dark to light") << Appearance::dark << Appearance::light;
        QTest::newRow("light to dark") << Appearance::light << Appearance::dark;
    }

    void followsAChangeOfAppearance()
    {
        QFETCH(Appearance, from);
        QFETCH(Appearance, to);
        // The helper is given a function that builds the panel, not a finished one, so it decides
        // when the panel is made. An empty result means that every part took the new appearance;
        // otherwise each line names one that did not.
        const QStringList leftBehind = partsLeftBehindByThemeSwitch(
            [this]() -> std::shared_ptr<QWidget> {
                // The typed address is kept in the model, which outlives the panel. Without this,
                // a panel built later could start with the earlier address and have the new one
                // typed after it.
                m_model->setEnteredEmails(QString());
                const std::shared_ptr<MacShareMenuView> panel = makePanel(ownerNamed(u"Ada Lovelace"_s));
                panel->show();
                if (!QTest::qWaitForWindowExposed(panel.get())
                    || !QTest::qWaitFor([&panel] { return panel->personTitles().size() == 3; })) {
                    // A null panel reports that the window or the three rows did not appear in
                    // time. QVERIFY cannot be used here, since on failure it returns without a
                    // value.
                    return nullptr;
                }
                QTest::keyClicks(panel->emailField(), u"grace@example.com"_s);
                QTest::qWait(300);
                return panel;
            },
            from, to, u"share-panel-theme-switch"_s);
        QVERIFY2(leftBehind.isEmpty(), qPrintable(leftBehind.join(u'\n')));
    }

    void rendersWithAndWithoutHeader_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<bool>("header");
        QTest::newRow("light") << Appearance::light << false;
        QTest::newRow("dark") << Appearance::dark << false;
        QTest::newRow("sheet-light") << Appearance::light << true;
        QTest::newRow("sheet-dark") << Appearance::dark << true;
    }

    void rendersWithAndWithoutHeader()
    {
        QFETCH(Appearance, appearance);
        QFETCH(bool, header);
        QApplication::setPalette(paletteFor(appearance));
        const auto panel = makePanel(ownerNamed(u"Ada Lovelace"_s), header);
        panel->setPalette(paletteFor(appearance));
        panel->show();
        QTRY_COMPARE(panel->personTitles().size(), 3);
        // The close button belongs to the header: it has to exist with one and be absent without
        // one.
        QCOMPARE(panel->closeButton() != nullptr, header);
        const QImage image = renderPanel(*panel, appearance, header ? u"share-sheet"_s : u"share-panel"_s);
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // The rectangle is in logical units, so the image's pixel height is divided by its ratio:
        // 1200 pixels at a ratio of 2 give 600. More than 3 % of that area must differ from the
        // window background, which a blank panel would not reach.
        QVERIFY(drawnShare(image, background, QRect(0, 0, 400, image.height() / image.devicePixelRatio())) > 0.03);
    }
};

// The .moc include below has to stay, because a class with Q_OBJECT declared in a .cpp file needs
// its generated code compiled in the same file.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(MacShareMenuViewTest)
#include "MacShareMenuViewTest.moc"
