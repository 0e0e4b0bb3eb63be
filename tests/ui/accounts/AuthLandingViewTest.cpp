/*
 * Drives the landing step of the sign-in view with simulated clicks and keys, then checks both
 * what the widgets show and what the view model holds. The tests create a harness, take a model
 * from it and build the view on that model, so destruction runs the other way round and the view
 * goes first. Answers come from routes set on the harness's service, which have to be in place
 * before the click that sends the request. Refusals the model makes itself are compared straight
 * after the click, while network answers, layout and visibility are awaited with the QTRY macros.
 * Rendering is judged by background colour and by the share of drawn pixels.
 */
#include "ui/accounts/AuthLandingView.h"
#include "foundation/TransportError.h"
#include "support/AccountsTestHarness.h"
#include "support/ScreenRendering.h"
#include "support/StdoutCapture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "ui/AuthTextField.h"
#include "ui/FontRegistrar.h"
#include "ui/PrimaryButton.h"
#include "ui/SignInButton.h"
#include "ui/accounts/AuthHeroHeader.h"
#include "ui/accounts/AuthLinkButton.h"
#include "ui/accounts/AuthMessageStack.h"
#include "ui/accounts/AuthSignInView.h"
#include "ui/accounts/PasswordVisibilityButton.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QUrlQuery>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using FlowRoute = AuthViewModel::EmailFlowRoute;

namespace {

// The distance between the bottom of one widget and the top of another, in the view's coordinates.
int gapBetween(const QWidget &view, const QWidget &upper, const QWidget &lower)
{
    // Uses height() rather than the rectangle's bottom(), which lies one pixel higher, so touching
    // widgets give 0. With the upper widget at y 100 and 40 high, and the lower one at y 172, the
    // result is 172 - 140 = 32. Overlapping widgets give a negative number. Both widgets must be
    // descendants of the view, because mapTo() requires it.
    const int upperBottom = upper.mapTo(&view, QPoint(0, upper.height())).y();
    return lower.mapTo(&view, QPoint(0, 0)).y() - upperBottom;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the test of the same name. The class is declared in a source file, so the moc output has to
// be included at the end of it.
class AuthLandingViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The titles render in the display font, as in the application.
    void initTestCase() { FontRegistrar::registerFonts(); }

    // The view is never shown here, so the texts have to be in place once the constructor returns.
    void landingStepShowsItsTextsAsQuoted()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        const auto *header = view.currentStep()->findChild<AuthHeroHeader *>();
        QCOMPARE(header->title(), u"Welcome to Kestrelune"_s);
        QCOMPARE(header->subtitle(), u"Sign in to start capturing meetings, ideas, and conversations."_s);
        QCOMPARE(part<SignInButton>(view, u"browserButton"_s)->text(), u"Sign in via browser"_s);
        QCOMPARE(part<SignInButton>(view, u"googleButton"_s)->text(), u"Google"_s);
        QCOMPARE(part<SignInButton>(view, u"appleButton"_s)->text(), u"Apple"_s);
        QCOMPARE(part<AuthTextField>(view, u"emailField"_s)->title(), u"Email address"_s);
        QCOMPARE(part<QLabel>(view, u"emailHint"_s)->text(), u"Use your work or school email to get team features."_s);
        QCOMPARE(part<PrimaryButton>(view, u"continueButton"_s)->text(), u"Continue"_s);
        QCOMPARE(part<TermsAndPrivacyText>(view, u"termsAndPrivacy"_s)->text(),
            u"By continuing, you agree to our Terms and Privacy Policy."_s);
        // The divider's label is not looked up by name. All label texts are gathered and searched
        // instead, so its place in the layout does not matter.
        QStringList labels;
        for (const QLabel *label : view.findChildren<QLabel *>()) {
            labels.append(label->text());
        }
        QVERIFY(labels.contains(u"or"_s));
    }

    // Checks the wording of the error and the room made for it. The message goes between the
    // button and the terms, and the spacing has to come out right with and without it.
    void continueWithAnEmptyFieldShowsTheErrorUnderIt()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        // A set size and an exposed window come before any measuring, because the gaps are read
        // from real widget geometry.
        view.resize(960, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *continueButton = part<PrimaryButton>(view, u"continueButton"_s);
        const auto *terms = part<QWidget>(view, u"termsAndPrivacy"_s);
        QVERIFY(continueButton->isEnabled());
        // Without a message the button and the terms are 32 apart. With one, the checks below
        // expect 16 from the button to the error line and 16 from the message stack to the terms.
        QCOMPARE(gapBetween(view, *continueButton, *terms), 32);

        QTest::mouseClick(continueButton, Qt::LeftButton);
        // No route is set and nothing is awaited: the model refuses an empty address during the
        // click itself.
        QCOMPARE(model->errorMessage(), std::optional<QString>(u"Please enter your email"_s));
        const auto *messages = part<AuthMessageStack>(view, u"messages"_s);
        QCOMPARE(messages->shownError(), model->errorMessage());
        const auto *errorLine = part<QLabel>(view, u"errorMessage"_s);
        // The new line moves its neighbours when the layout next runs, so the gaps are polled
        // rather than read once.
        QTRY_COMPARE(gapBetween(view, *continueButton, *errorLine), 16);
        QTRY_COMPARE(gapBetween(view, *messages, *terms), 16);
    }

    // Return has to go through the same validation as the button, which the error for a malformed
    // address proves without a request.
    void returnInTheFieldDoesWhatContinueDoes()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        view.show();
        auto *field = part<AuthTextField>(view, u"emailField"_s);
        // Keys are sent to the inner editor, which takes the input. The model follows as the text
        // is typed, so it already holds the address before Return is pressed.
        QTest::keyClicks(field->editor(), u"not-an-address"_s);
        QCOMPARE(model->email(), u"not-an-address"_s);
        QTest::keyClick(field->editor(), Qt::Key_Return);
        QCOMPARE(model->errorMessage(), std::optional<QString>(u"Please enter a valid email address"_s));
    }

    // An edit makes earlier messages out of date, so a single character has to remove the error
    // and the information together, from the model as well as from the view.
    void typingAfterAMessageClearsIt()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The messages are put straight into the model, which keeps this test independent of the
        // actions that normally cause them.
        model->setErrorMessage(u"Please enter your email"_s);
        model->setInfoMessage(u"We sent you a reset link."_s);
        auto *messages = part<AuthMessageStack>(view, u"messages"_s);
        // The stack must be seen first. Otherwise the final check that it is hidden could pass
        // without it ever having appeared.
        QTRY_VERIFY(messages->isVisible());

        QTest::keyClicks(part<AuthTextField>(view, u"emailField"_s)->editor(), u"a"_s);
        QCOMPARE(model->errorMessage(), std::nullopt);
        QCOMPARE(model->infoMessage(), std::nullopt);
        QCOMPARE(model->emailExists(), std::nullopt);
        QCOMPARE(messages->shownError(), std::nullopt);
        QTRY_VERIFY(!messages->isVisible());
    }

    // The pending check blocks the e-mail field and its button but not the other ways to sign in.
    // Choosing one of those gives up the check.
    void whileTheAddressIsCheckedOnlyTheEmailBlockWaits()
    {
        AuthHarness harness;
        // The 400 ms delay keeps the check unanswered while the assertions below run. With an
        // immediate answer the waiting state could be over before it is looked at.
        harness.service.route("POST", u"/api/auth/check-email"_s)
            .respond(
                HttpResponse::json(QJsonObject { { u"exists"_s, true } }).withDelay(std::chrono::milliseconds(400)));
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        view.show();
        auto *field = part<AuthTextField>(view, u"emailField"_s);
        auto *continueButton = part<PrimaryButton>(view, u"continueButton"_s);
        auto *browserButton = part<SignInButton>(view, u"browserButton"_s);
        QTest::keyClicks(field->editor(), u"ada@example.com"_s);
        QTest::mouseClick(continueButton, Qt::LeftButton);

        QVERIFY(model->isEmailChecking());
        QVERIFY(field->isDisabled());
        QVERIFY(continueButton->isLoading());
        QVERIFY(!continueButton->isEnabled());
        for (const QString &name : { u"browserButton"_s, u"googleButton"_s, u"appleButton"_s }) {
            QVERIFY(part<SignInButton>(view, name)->isEnabled());
        }

        // Starting the browser sign-in ends the check at once, without waiting for the delayed
        // answer, so the e-mail block is usable again directly after the click.
        QTest::mouseClick(browserButton, Qt::LeftButton);
        QCOMPARE(harness.openedURLs.size(), 1);
        QVERIFY(model->isBrowserLoading());
        QVERIFY(!model->isEmailChecking());
        // The model reports the browser sign-in as running, yet the button shows no loading state
        // for it.
        QVERIFY(!browserButton->isLoading());
        QVERIFY(!continueButton->isLoading());
        QVERIFY(!field->isDisabled());
    }

    // A service that answers the check with a byte every 50 ms, for ever: the check ends with the
    // time-out message in its answer's time, and the e-mail block works again.
    void aCheckThatNeverEndsEndsWithTheTimeOutMessage()
    {
        AuthHarness harness(std::make_shared<MemoryTokenStore>(), { 500ms, 500ms });
        // With a byte every 50 ms the connection is never silent for as long as 500 ms. A limit on
        // silence alone would not end this check, so the time for the whole answer has to be
        // limited too.
        harness.service.route("POST", u"/api/auth/check-email"_s)
            .respond(HttpResponse::dripping({}, " ", 50ms, "application/json"));
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *field = part<AuthTextField>(view, u"emailField"_s);
        auto *continueButton = part<PrimaryButton>(view, u"continueButton"_s);
        QTest::keyClicks(field->editor(), u"ada@example.com"_s);
        QTest::mouseClick(continueButton, Qt::LeftButton);
        QVERIFY(continueButton->isLoading());
        QVERIFY(field->isDisabled());

        // QTRY polls for up to five seconds by default, which leaves ample room for limits of half
        // a second.
        QTRY_VERIFY(!continueButton->isLoading());
        QCOMPARE(model->errorMessage(), std::optional<QString>(u"The request timed out."_s));
        QTRY_COMPARE(part<AuthMessageStack>(view, u"messages"_s)->shownError(), model->errorMessage());
        QVERIFY(!field->isDisabled());
        QVERIFY(continueButton->isEnabled());
        // A check that failed says nothing about the account, so the view must stay on the landing
        // step instead of moving to another one.
        QCOMPARE(view.shownRoute(), FlowRoute::landing);
        // One request in total shows that a time-out is not followed by a silent second attempt.
        QCOMPARE(harness.requestsTo(u"/api/auth/check-email"_s).size(), 1);
    }

    // A check whose connection is reset before the answer reaches the service once: it says the
    // connection was lost, and the e-mail block works again for the user's own next try.
    void aCheckWhoseConnectionIsResetIsSentOnce()
    {
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/check-email"_s).respond(HttpResponse::dropConnection());
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *continueButton = part<PrimaryButton>(view, u"continueButton"_s);
        QTest::keyClicks(part<AuthTextField>(view, u"emailField"_s)->editor(), u"ada@example.com"_s);
        QTest::mouseClick(continueButton, Qt::LeftButton);

        QTRY_VERIFY(!continueButton->isLoading());
        // The expected text is taken from TransportError itself, so this test checks which error
        // is reported and does not fix its wording.
        QCOMPARE(model->errorMessage(),
            std::optional(TransportError(TransportError::Kind::connectionLost).errorDescription()));
        // Counted after loading has ended, so a repeat made as part of the same check would be
        // included.
        QCOMPARE(harness.requestsTo(u"/api/auth/check-email"_s).size(), 1);
        QCOMPARE(view.shownRoute(), FlowRoute::landing);
        QVERIFY(continueButton->isEnabled());
    }

    // Goes from landing to sign-in, back, and to sign-in again. The address has to survive the
    // round trip, while a password made visible must be masked on return.
    void routeChangesSwapTheStepAndMaskThePasswordAgain()
    {
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/check-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"exists"_s, true } }));
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        view.show();
        QTest::keyClicks(part<AuthTextField>(view, u"emailField"_s)->editor(), u"ada@example.com"_s);
        QTest::mouseClick(part<PrimaryButton>(view, u"continueButton"_s), Qt::LeftButton);
        // The current step is asked for again after a route change rather than kept in a variable,
        // since a different widget stands there afterwards. The cast gives null while another step
        // is shown, which makes it usable as the waiting condition.
        QTRY_VERIFY(qobject_cast<AuthSignInView *>(view.currentStep()) != nullptr);
        QCOMPARE(view.shownRoute(), FlowRoute::signIn);

        QTest::mouseClick(part<PasswordVisibilityButton>(view, u"passwordVisibilityButton"_s), Qt::LeftButton);
        QVERIFY(qobject_cast<AuthSignInView *>(view.currentStep())->isPasswordVisible());
        QTest::mouseClick(part<AuthLinkButton>(view, u"otherMethodLink"_s), Qt::LeftButton);
        QCOMPARE(view.shownRoute(), FlowRoute::landing);
        // The address typed at the start is still in the field, so the user does not have to enter
        // it twice.
        QCOMPARE(part<AuthTextField>(view, u"emailField"_s)->text(), u"ada@example.com"_s);

        QTest::mouseClick(part<PrimaryButton>(view, u"continueButton"_s), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<AuthSignInView *>(view.currentStep()) != nullptr);
        // Visibility was switched on during the first visit and has to be off on the second, or
        // the password would be readable without a new click.
        QVERIFY(!qobject_cast<AuthSignInView *>(view.currentStep())->isPasswordVisible());
    }

    // The terms and privacy links are handed to the function given to the view, so nothing is
    // opened on the machine that runs the test.
    void consentLinksOpenTheirPagesThroughTheOpener()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        QList<QUrl> opened;
        // The function stands in for opening a page, and returning true reports success. It refers
        // to the list above, which is declared before the view and therefore outlives it.
        AuthLandingView view(*model, [&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        view.show();
        QTest::mouseClick(part<AuthLinkButton>(view, u"termsLink"_s), Qt::LeftButton);
        QTest::mouseClick(part<AuthLinkButton>(view, u"privacyLink"_s), Qt::LeftButton);
        // Comparing whole lists checks the order and the count as well: one address for each
        // click, terms first.
        QCOMPARE(opened, (QList<QUrl> { TermsAndPrivacyText::termsURL(), TermsAndPrivacyText::privacyURL() }));
        QCOMPARE(opened.first().scheme(), u"https"_s);
        QCOMPARE(opened.first().path(), u"/en/articles/terms-of-service"_s);
        QCOMPARE(opened.last().scheme(), u"https"_s);
        QCOMPARE(opened.last().path(), u"/privacy"_s);
        QCOMPARE(view.shownRoute(), FlowRoute::landing);
        // The harness records the addresses of the browser sign-in. The consent pages must not
        // pass through that path.
        QVERIFY(harness.openedURLs.isEmpty());
    }

    // The two rows fail at different points. In the first an address exists but nothing opens it,
    // so a link to copy is useful. In the second no address can be built, so there is nothing to
    // offer.
    void browserSignInThatCannotStartSaysWhy_data()
    {
        QTest::addColumn<QString>("webAppURL");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("offersTheLink");
        // Nothing opens addresses on this desktop: the address itself is sound.
        QTest::newRow("no browser opens")
            << u"https://app.kestrelune.test"_s
            << u"No web browser could be opened. Copy the sign-in link and open it in your browser."_s << true;
        QTest::newRow("address cannot be built") << u"not a web address"_s << u"Invalid URL format"_s << false;
    }

    // Both failures are known as soon as the button is clicked, so the error is compared without
    // waiting. Only the visibility of the widgets is polled.
    void browserSignInThatCannotStartSaysWhy()
    {
        QFETCH(QString, webAppURL);
        QFETCH(QString, error);
        QFETCH(bool, offersTheLink);
        AuthHarness harness;
        harness.browserOpens = false;
        // The service is replaced before the model is made, so that the model can be built on the
        // one that has this row's web address. The opener records the address and then reports the
        // harness's refusal.
        harness.webAuthService = std::make_shared<WebAuthService>(
            harness.tokens, harness.logger,
            [&harness](const QUrl &url) {
                harness.openedURLs.append(url);
                return harness.browserOpens;
            },
            webAppURL, u"https://api.kestrelune.test/api"_s);
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        view.resize(960, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QTest::mouseClick(part<SignInButton>(view, u"browserButton"_s), Qt::LeftButton);
        const auto *messages = part<AuthMessageStack>(view, u"messages"_s);
        QCOMPARE(messages->shownError(), std::optional<QString>(error));
        // The error line is awaited before the copy link is judged. In the row that expects no
        // link, a hidden link would otherwise match before the message had even appeared.
        QTRY_VERIFY(part<QLabel>(view, u"errorMessage"_s)->isVisible());
        const auto *copy = part<AuthLinkButton>(view, u"copySignInLinkButton"_s);
        QTRY_COMPARE(copy->isVisible(), offersTheLink);
    }

    // The link puts the exact address on the clipboard, and that address, opened by hand, signs in.
    void copiedSignInLinkCompletesTheSignIn()
    {
        AuthHarness harness;
        // The opener still records the address it is given but reports failure. That makes the
        // link appear and leaves a reference value to compare the clipboard with.
        harness.browserOpens = false;
        // The account is requested once the callback has been accepted, so its answer has to be
        // ready before then.
        harness.service.route("GET", u"/api/auth/me"_s).respond(HttpResponse::json(userJSON(7, u"ada@example.com"_s)));
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        view.resize(960, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Emptied first, so that a text found later can only come from the click on the link.
        QGuiApplication::clipboard()->clear();

        // Capturing starts before the sign-in does, so whatever is printed while the address is
        // built, refused and copied is included.
        StdoutCapture output;
        QTest::mouseClick(part<SignInButton>(view, u"browserButton"_s), Qt::LeftButton);
        QCOMPARE(harness.openedURLs.size(), 1);
        auto *copy = part<AuthLinkButton>(view, u"copySignInLinkButton"_s);
        QTRY_VERIFY(copy->isVisible());
        QCOMPARE(copy->text(), u"Copy sign-in link"_s);
        QCOMPARE(copy->accessibleName(), u"Copy sign-in link"_s);
        // Below the error it belongs to.
        QVERIFY(copy->mapTo(&view, QPoint(0, 0)).y()
            > part<QLabel>(view, u"errorMessage"_s)->mapTo(&view, QPoint(0, 0)).y());

        QTest::mouseClick(copy, Qt::LeftButton);
        const QString copied = QGuiApplication::clipboard()->text();
        // The fully encoded form keeps percent escapes as they are, so the copied text can be
        // opened as it stands.
        QCOMPARE(copied, harness.openedURLs.first().toString(QUrl::FullyEncoded));
        // The link confirms the copy by changing its own text. The accessible name has to change
        // with it, or a screen reader would still announce the old one.
        QCOMPARE(copy->text(), u"Copied"_s);
        QCOMPARE(copy->accessibleName(), u"Copied"_s);

        // The address carries the sign-in's secret state: it reaches neither the log nor the output.
        const QString state = QUrlQuery(QUrl(copied)).queryItemValue(u"state"_s);
        // Checking the length first makes sure a complete state was read from the address, so the
        // search below looks for the real value.
        QCOMPARE(state.size(), 64);
        QStringList written = output.lines();
        // Log metadata is stored apart from the line, so both have to be searched.
        for (const SystemLogRecord &record : harness.logRecords()) {
            written.append(record.line);
            written.append(record.metadata.values());
        }
        for (const QString &text : std::as_const(written)) {
            QVERIFY2(!text.contains(state), qPrintable(text));
        }

        // A new message takes the link away with the error.
        QTest::keyClicks(part<AuthTextField>(view, u"emailField"_s)->editor(), u"a"_s);
        QTRY_VERIFY(!copy->isVisible());
        QCOMPARE(model->errorMessage(), std::nullopt);

        // The test plays the browser's part and returns the same state in the callback. The link
        // and its error are gone by now, but the sign-in begun by the click must still be waiting
        // and accept it.
        QVERIFY(waitForTask(harness.webAuthService->handleCallback(
            QUrl(u"kestrelune://callback?token=tok-web&state="_s + state, QUrl::StrictMode))));
        QVERIFY(model->isAuthenticated());
        // The model counts as authenticated before the account has been loaded, so the user is
        // awaited separately. The id 7 comes from the route set at the top.
        QTRY_VERIFY(model->currentUser().has_value());
        QCOMPARE(model->currentUser()->id, 7);
    }

    // Light and dark rows share a name because the appearance is passed to the renderer
    // separately. The name tells the plain landing step from the one with the browser error.
    void rendersInBothAppearances_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<bool>("browserOpens");
        QTest::addColumn<QString>("name");
        QTest::newRow("light") << Appearance::light << true << u"landing"_s;
        QTest::newRow("dark") << Appearance::dark << true << u"landing"_s;
        QTest::newRow("no browser, light") << Appearance::light << false << u"landing-no-browser"_s;
        QTest::newRow("no browser, dark") << Appearance::dark << false << u"landing-no-browser"_s;
    }

    // Guards against a blank or wrongly coloured screen without comparing against a stored image,
    // so small differences in font rendering do not matter.
    void rendersInBothAppearances()
    {
        QFETCH(Appearance, appearance);
        QFETCH(bool, browserOpens);
        QFETCH(QString, name);
        AuthHarness harness;
        harness.browserOpens = browserOpens;
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        // The failed sign-in is started before rendering, so the error and its copy link are part
        // of the image.
        if (!browserOpens) {
            model->signInWithBrowser();
        }
        const QImage image = renderScreen(view, appearance, name);
        QVERIFY(!image.isNull());
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // A point near the corner lies outside the step's content and has to show the plain window
        // background of the chosen appearance.
        QCOMPARE(image.pixelColor(5, 5).rgb(), background.rgb());
        // More than 3 % of the step's column must differ from the background, which an empty step
        // would not reach.
        QVERIFY2(drawnShare(image, background, stepColumn(image)) > 0.03, "the landing step rendered blank");
        if (!browserOpens) {
            const auto *copy = part<AuthLinkButton>(view, u"copySignInLinkButton"_s);
            // Widget positions are in logical pixels and the image is in device pixels. At a ratio
            // of 2, a link at (400, 500) measuring 120 by 20 is looked for at (800, 1000) with 240
            // by 40.
            const qreal scale = image.devicePixelRatio();
            const QRect link(copy->mapTo(&view, QPoint(0, 0)) * scale, copy->size() * scale);
            QVERIFY2(drawnShare(image, background, link) > 0.05, "the copy link rendered blank");
        }
    }
};

// The copy link writes the display's clipboard.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(AuthLandingViewTest)
#include "AuthLandingViewTest.moc"
