/*
 * Checks the password step for an address already known to have an account. Signing in and asking
 * for a reset link both run through the model to routes on the harness's service, and while either
 * runs the sign-in button shows the loading state. Edits flow from the password field to the model
 * and clear its messages. Most tests build the step directly on a fresh model with the address set
 * by hand where it matters, while the rendering test reaches it through the e-mail check and the
 * landing view.
 */
#include "ui/accounts/AuthSignInView.h"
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
#include "ui/accounts/AuthMessageStack.h"
#include "ui/accounts/PasswordVisibilityButton.h"

#include <QLineEdit>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

} // namespace

class AuthSignInViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The titles render in the display font, as in the application.
    void initTestCase() { FontRegistrar::registerFonts(); }

    // The address was chosen on the step before, so it is shown but disabled. Changing it goes
    // through the link to another e-mail or login method.
    void showsTheChosenAddressReadOnlyAndItsTextsAsQuoted()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        model->setEmail(u"ada@example.com"_s);
        AuthSignInView view(*model);
        const auto *header = view.findChild<AuthHeroHeader *>();
        QCOMPARE(header->title(), u"Welcome back"_s);
        QCOMPARE(header->subtitle(), u"Sign in to continue."_s);
        const auto *email = part<AuthTextField>(view, u"emailField"_s);
        QCOMPARE(email->title(), u"Email address"_s);
        QCOMPARE(email->text(), u"ada@example.com"_s);
        QVERIFY(email->isDisabled());
        QCOMPARE(part<AuthSecureField>(view, u"passwordField"_s)->title(), u"Password"_s);
        QCOMPARE(part<PrimaryButton>(view, u"signInButton"_s)->text(), u"Sign in"_s);
        QCOMPARE(part<AuthLinkButton>(view, u"forgotPasswordLink"_s)->text(), u"Forgot password?"_s);
        QCOMPARE(part<AuthLinkButton>(view, u"otherMethodLink"_s)->text(), u"Try a different email or login method"_s);
    }

    // Both messages refer to an earlier attempt, so the first character of a new password has to
    // remove them together.
    void editingThePasswordClearsBothMessages()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        AuthSignInView view(*model);
        view.show();
        model->setErrorMessage(u"Invalid credentials"_s);
        model->setInfoMessage(u"We sent you a reset link."_s);
        QTest::keyClicks(part<AuthSecureField>(view, u"passwordField"_s)->editor(), u"p"_s);
        QCOMPARE(model->password(), u"p"_s);
        QCOMPARE(model->errorMessage(), std::nullopt);
        QCOMPARE(model->infoMessage(), std::nullopt);
    }

    // Return in the password field has to start the same sign-in as the button.
    void returnInThePasswordSignsIn()
    {
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/login"_s)
            .respond(authAnswer(u"tok-1"_s, userJSON(7, u"ada@example.com"_s, true)));
        const auto model = harness.makeViewModel();
        model->setEmail(u"ada@example.com"_s);
        AuthSignInView view(*model);
        view.show();
        auto *password = part<AuthSecureField>(view, u"passwordField"_s);
        QTest::keyClicks(password->editor(), u"secret"_s);
        QTest::keyClick(password->editor(), Qt::Key_Return);
        // Read directly after the key press: the loading state must be set before control returns
        // to the event loop, so that a second press cannot send another request. The count of one
        // at the end confirms a single login.
        QVERIFY(part<PrimaryButton>(view, u"signInButton"_s)->isLoading());
        QVERIFY(password->isDisabled());
        QTRY_VERIFY(model->isAuthenticated());
        QCOMPARE(harness.requestsTo(u"/api/auth/login"_s).size(), 1);
    }

    // A reset request leaves the user on the form. It blocks the controls while it runs, then
    // shows the service's message and frees them again.
    void forgotPasswordShowsTheAnswerAndKeepsTheForm()
    {
        AuthHarness harness;
        // The 200 ms delay keeps the request open while the disabled controls are checked one by
        // one.
        harness.service.route("POST", u"/api/auth/reset-password"_s)
            .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"We sent you a reset link."_s } })
                         .withDelay(std::chrono::milliseconds(200)));
        const auto model = harness.makeViewModel();
        model->setEmail(u"ada@example.com"_s);
        AuthSignInView view(*model);
        view.show();
        auto *forgot = part<AuthLinkButton>(view, u"forgotPasswordLink"_s);
        QTest::mouseClick(forgot, Qt::LeftButton);

        auto *signIn = part<PrimaryButton>(view, u"signInButton"_s);
        QVERIFY(signIn->isLoading());
        QVERIFY(!signIn->isEnabled());
        QVERIFY(!forgot->isEnabled());
        QVERIFY(!part<AuthLinkButton>(view, u"otherMethodLink"_s)->isEnabled());
        QVERIFY(!part<PasswordVisibilityButton>(view, u"passwordVisibilityButton"_s)->isEnabled());

        const auto *messages = view.findChild<AuthMessageStack *>();
        // The text shown is the one the service sent. Once it appears the request is over, so the
        // remaining states can be read without waiting.
        QTRY_COMPARE(messages->shownInfo(), std::optional<QString>(u"We sent you a reset link."_s));
        QVERIFY(!signIn->isLoading());
        QVERIFY(forgot->isEnabled());
    }

    // The button's symbol and the field's masking have to change together: "eye" while the
    // password is masked, "eye.slash" while it is readable.
    void visibilityButtonShowsAndHidesThePassword()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        AuthSignInView view(*model);
        view.show();
        auto *button = part<PasswordVisibilityButton>(view, u"passwordVisibilityButton"_s);
        auto *password = part<AuthSecureField>(view, u"passwordField"_s);
        QTest::keyClicks(password->editor(), u"secret"_s);
        QCOMPARE(button->symbolName(), u"eye"_s);
        QVERIFY(password->isSecure());

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->symbolName(), u"eye.slash"_s);
        QVERIFY(!password->isSecure());
        // displayText() gives what the editor really shows, with masking applied. text() would
        // return the password in both states and prove nothing.
        QCOMPARE(password->editor()->displayText(), u"secret"_s);
    }

    void rendersInBothAppearances_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    // Takes the real way to this step: the check finds an existing account and the route moves to
    // sign-in before the landing view is built, so the view has to open on that step.
    void rendersInBothAppearances()
    {
        QFETCH(Appearance, appearance);
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/check-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"exists"_s, true } }));
        const auto model = harness.makeViewModel();
        model->setEmail(u"ada@example.com"_s);
        model->checkEmail();
        QTRY_COMPARE(model->emailFlowRoute(), AuthViewModel::EmailFlowRoute::signIn);
        AuthLandingView screen(*model);
        // Password and error are set once the view exists, so the image also covers a filled field
        // and a visible message.
        model->setPassword(u"secret"_s);
        model->setErrorMessage(u"Invalid email or password"_s);
        const QImage image = renderScreen(screen, appearance, u"sign-in"_s);
        QVERIFY(!image.isNull());
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        QVERIFY2(drawnShare(image, background, stepColumn(image)) > 0.03, "the sign-in form rendered blank");
    }
};

KESTRELUNE_TEST_CLASS(AuthSignInViewTest)
#include "AuthSignInViewTest.moc"
