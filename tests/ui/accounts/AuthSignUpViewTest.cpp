/*
 * Drives the sign-up step of the account screens with simulated keys and clicks and checks its
 * texts, its validation message, its waiting state and its look in both appearances. Each test
 * builds an AuthHarness, takes a view model from it, sets the email and then hands the model to a
 * view by reference. Three tests show AuthSignUpView alone. The rendering and focus tests go
 * through AuthLandingView, for which the model must first have been routed to sign-up by an email
 * check that finds no account. Requests are answered by routes set on the harness before they are
 * sent.
 */
#include "ui/accounts/AuthSignUpView.h"
#include "support/AccountsTestHarness.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/AuthSecureField.h"
#include "ui/AuthTextField.h"
#include "ui/FontRegistrar.h"
#include "ui/PrimaryButton.h"
#include "ui/accounts/AuthHeroHeader.h"
#include "ui/accounts/AuthLandingView.h"
#include "ui/accounts/AuthLinkButton.h"
#include "ui/accounts/PasswordVisibilityButton.h"

#include <QLineEdit>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The class has no fields, so the tests share no state. Harness, model and view are declared in
// that order in each test and destroyed in reverse, which keeps the model alive as long as the
// view that refers to it.
class AuthSignUpViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The titles render in the display font, as in the application.
    void initTestCase() { FontRegistrar::registerFonts(); }

    void showsItsTextsAsQuotedWithTheTermsBelowTheLink()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        // Set before the view is built: the address comes from the step before and is shown in a
        // disabled field, which the checks below confirm.
        model->setEmail(u"new@example.com"_s);
        AuthSignUpView view(*model);
        view.resize(400, view.sizeHint().height());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const auto *header = view.findChild<AuthHeroHeader *>();
        QCOMPARE(header->title(), u"Create your account"_s);
        QCOMPARE(header->subtitle(), u"Takes less than a minute."_s);
        QCOMPARE(part<AuthTextField>(view, u"nameField"_s)->title(), u"Your name"_s);
        const auto *email = part<AuthTextField>(view, u"emailField"_s);
        QCOMPARE(email->title(), u"Email address"_s);
        QCOMPARE(email->text(), u"new@example.com"_s);
        QVERIFY(email->isDisabled());
        QCOMPARE(part<AuthSecureField>(view, u"passwordField"_s)->title(), u"Password"_s);
        QCOMPARE(part<PrimaryButton>(view, u"continueButton"_s)->text(), u"Continue"_s);
        const auto *link = part<AuthLinkButton>(view, u"otherMethodLink"_s);
        QCOMPARE(link->text(), u"Try a different email or login"_s);
        const auto *terms = part<TermsAndPrivacyText>(view, u"termsAndPrivacy"_s);
        QCOMPARE(terms->text(), u"By continuing, you agree to our Terms and Privacy Policy."_s);
        // y() plus height() is the first row below the link, so the difference is the empty space
        // between the two. With the link at 300 and 20 high, the terms have to start at 352.
        QCOMPARE(terms->y() - (link->y() + link->height()), 32);
    }

    // Return with the password still empty has to reach the model's sign-up, and the model's
    // complaint about missing fields is the proof that it did. No route is set because the test
    // expects no request to be needed.
    void returnInTheNameFieldSignsUpEvenWithoutAPassword()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        model->setEmail(u"new@example.com"_s);
        AuthSignUpView view(*model);
        view.show();
        auto *name = part<AuthTextField>(view, u"nameField"_s);
        QTest::keyClicks(name->editor(), u"Ada"_s);
        QCOMPARE(model->name(), u"Ada"_s);
        QTest::keyClick(name->editor(), Qt::Key_Return);
        QCOMPARE(model->errorMessage(), std::optional<QString>(u"Please fill in all fields"_s));

        // Typing one more character withdraws the message. The optional has to be empty again, not
        // hold an empty text.
        QTest::keyClicks(name->editor(), u"!"_s);
        QCOMPARE(model->errorMessage(), std::nullopt);
    }

    void whileRegisteringEveryInputWaits()
    {
        AuthHarness harness;
        // The 200 ms delay keeps the request under way while the checks after the click look at
        // the waiting state; an immediate answer could end that state first.
        harness.service.route("POST", u"/api/auth/register"_s)
            .respond(authAnswer(u"tok-new"_s, userJSON(12, u"new@example.com"_s, true, u"Ada"_s))
                         .withDelay(std::chrono::milliseconds(200)));
        const auto model = harness.makeViewModel();
        model->setEmail(u"new@example.com"_s);
        AuthSignUpView view(*model);
        view.show();
        QTest::keyClicks(part<AuthTextField>(view, u"nameField"_s)->editor(), u"Ada"_s);
        QTest::keyClicks(part<AuthSecureField>(view, u"passwordField"_s)->editor(), u"secret"_s);
        auto *button = part<PrimaryButton>(view, u"continueButton"_s);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(button->isLoading());
        QVERIFY(part<AuthTextField>(view, u"nameField"_s)->isDisabled());
        QVERIFY(part<AuthSecureField>(view, u"passwordField"_s)->isDisabled());
        QVERIFY(!part<AuthLinkButton>(view, u"otherMethodLink"_s)->isEnabled());
        // Waiting for the answer shows that the held inputs belonged to a registration that
        // succeeds, and lets the request finish before the locals are destroyed.
        QTRY_VERIFY(model->isAuthenticated());
    }

    // The eye button's test takes its rows from here too, so a row added here runs in both tests.
    void rendersInBothAppearances_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersInBothAppearances()
    {
        QFETCH(Appearance, appearance);
        AuthHarness harness;
        // Answering that the address has no account is what sends the model to the sign-up step.
        harness.service.route("POST", u"/api/auth/check-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"exists"_s, false } }));
        const auto model = harness.makeViewModel();
        model->setEmail(u"ada@example.com"_s);
        model->checkEmail();
        // The check is answered asynchronously. Waiting here means the screen is built with the
        // sign-up step already current.
        QTRY_COMPARE(model->emailFlowRoute(), AuthViewModel::EmailFlowRoute::signUp);
        AuthLandingView screen(*model);
        model->setName(u"Ada Lovelace"_s);
        const QImage image = renderScreen(screen, appearance, u"sign-up"_s);
        QVERIFY(!image.isNull());
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // The share is measured against the window background of the same appearance and only
        // within the step's column, so empty space beside the form does not dilute it.
        QVERIFY2(drawnShare(image, background, stepColumn(image)) > 0.03, "the sign-up form rendered blank");
    }

    // The eye button is a Tab stop: reached by Tab it shows the ring every control shows, so Return
    // there shows or hides the password where the user sees it happen.
    void theEyeButtonReachedByTabShowsTheRing_data() { rendersInBothAppearances_data(); }

    // Counts ring-coloured pixels on the display three times: with the focus in the password
    // field, after Tab, and after Return has shown the password. Reading the display, not the
    // widget, proves that the ring is really visible.
    void theEyeButtonReachedByTabShowsTheRing()
    {
        QFETCH(Appearance, appearance);
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/check-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"exists"_s, false } }));
        const auto model = harness.makeViewModel();
        model->setEmail(u"ada@example.com"_s);
        model->checkEmail();
        QTRY_COMPARE(model->emailFlowRoute(), AuthViewModel::EmailFlowRoute::signUp);
        AuthLandingView screen(*model);
        // No show() follows, so the focus steps below rely on this call to put the screen on the
        // display in the wanted appearance.
        QVERIFY(!renderScreen(screen, appearance, u"sign-up"_s).isNull());
        auto *password = part<AuthSecureField>(screen, u"passwordField"_s);
        auto *eye = part<PasswordVisibilityButton>(screen, u"passwordVisibilityButton"_s);
        screen.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        // A mouse reason gives the editor the focus without the keyboard, so the Tab press below
        // is the first keyboard move.
        password->editor()->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(password->editor()->hasFocus());
        const QColor ring = SemanticColors::forAppearance(appearance).blue;
        // The pixels of the ring's colour the display shows on the eye button.
        const auto ringPixels = [&] {
            // The area is in global coordinates because the picture is indexed by display
            // position. QRect's right() and bottom() are the last pixels inside, hence the <= in
            // the loops.
            const QRect area(eye->mapToGlobal(QPoint(0, 0)), eye->size());
            const QImage shown = keepDisplayPicture(area, appearance, u"sign-up-eye"_s);
            int found = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor pixel = shown.pixelColor(x, y);
                    // Sums the differences of the three channels, from 0 to 765. Differences of
                    // 20, 20 and 19 make 59 and count as the ring; 20 in each channel makes 60 and
                    // does not. The tolerance admits softened edges.
                    const int distance = std::abs(pixel.red() - ring.red()) + std::abs(pixel.green() - ring.green())
                        + std::abs(pixel.blue() - ring.blue());
                    found += distance < 60 ? 1 : 0;
                }
            }
            return found;
        };
        // The baseline: without it, blue that was there before Tab could pass for the ring.
        QTRY_COMPARE(ringPixels(), 0);

        QTest::keyClick(password->editor(), Qt::Key_Tab);
        QTRY_VERIFY(eye->hasFocus());
        // The limit scales with the button. For a square one 24 wide it is 48 pixels, half of the
        // 96 or so that a ring one pixel thick would have.
        QTRY_VERIFY2(ringPixels() > eye->width() * 2, "no ring round the eye button reached by Tab");

        // Sent to the button itself, since it now has the focus. Showing the password must not
        // move the focus back to the field, or the ring would go.
        QTest::keyClick(eye, Qt::Key_Return);
        QVERIFY(eye->isPasswordVisible());
        QVERIFY(eye->hasFocus());
        QTRY_VERIFY2(ringPixels() > eye->width() * 2, "the ring went as Return showed the password");
    }
};

// The eye button's test moves the focus and reads the ring off the display, where another class's
// window taking the activation or covering the button would hide it.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(AuthSignUpViewTest)
#include "AuthSignUpViewTest.moc"
