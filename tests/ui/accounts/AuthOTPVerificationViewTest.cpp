/*
 * Checks the step in which a new account enters the code sent to its address. A helper signs up
 * through the model against prepared answers and returns once the model has reached this step, and
 * the tests then build a view on that model. Showing the view for the first time sends the code
 * request, which blocks input until it is answered and starts the countdown for sending another.
 * That countdown runs on the harness's clock, so a test moves it by hand instead of waiting for
 * real seconds.
 */
#include "ui/accounts/AuthOTPVerificationView.h"
#include "support/AccountsTestHarness.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/AuthTextField.h"
#include "ui/FontRegistrar.h"
#include "ui/PrimaryButton.h"
#include "ui/accounts/AuthHeroHeader.h"
#include "ui/accounts/AuthLandingView.h"
#include "ui/accounts/AuthLinkButton.h"
#include "ui/accounts/AuthMessageStack.h"

#include <QLineEdit>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using FlowRoute = AuthViewModel::EmailFlowRoute;

namespace {

// A new account that still has to verify its address: the model waits on the code step.
// The code request is answered after the delay.
std::unique_ptr<AuthViewModel> awaitingCode(
    AuthHarness &harness, std::chrono::milliseconds codeDelay = std::chrono::milliseconds(0))
{
    // Both routes are set before the sign-up, though the second is not used by it: the code
    // request follows when the view is first shown. The delay therefore counts from that moment
    // and does not slow this helper down.
    harness.service.route("POST", u"/api/auth/register"_s)
        .respond(authAnswer(u"tok-new"_s, userJSON(12, u"new@example.com"_s, false, u"Ada"_s)));
    harness.service.route("POST", u"/api/auth/verify-email"_s)
        .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"ok"_s }, { u"otp_generated"_s, true } })
                     .withDelay(codeDelay));
    auto model = harness.makeViewModel();
    model->setName(u"Ada"_s);
    model->setEmail(u"new@example.com"_s);
    model->setPassword(u"secret"_s);
    model->signUp();
    // qWaitFor() gives up after five seconds by default. QVERIFY cannot be used here because it
    // leaves the function with a plain return, and this one has to return a model, so a failed
    // setup ends the run instead.
    if (!QTest::qWaitFor([&model] { return model->emailFlowRoute() == FlowRoute::otpVerification; })) {
        qFatal("the sign-up did not reach the code step");
    }
    return model;
}

} // namespace

// The code step is tested on its own in most slots. The rendering test places it inside the
// landing view, as the user sees it.
class AuthOTPVerificationViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The titles render in the display font, as in the application.
    void initTestCase() { FontRegistrar::registerFonts(); }

    // The first code belongs to the first showing of the view: building it sends nothing, and
    // hiding and showing it again must not send a second mail.
    void showsTheAddressInItsSubtitleAndAsksForTheFirstCodeOnce()
    {
        AuthHarness harness;
        const auto model = awaitingCode(harness);
        AuthOTPVerificationView view(*model);
        const auto *header = view.findChild<AuthHeroHeader *>();
        QCOMPARE(header->title(), u"Check your email"_s);
        QCOMPARE(
            header->subtitle(), u"We've sent you a code to new@example.com.\nEnter it below to finish signing up."_s);
        QCOMPARE(part<AuthTextField>(view, u"codeField"_s)->title(), u"Verification code"_s);
        QCOMPARE(part<PrimaryButton>(view, u"continueButton"_s)->text(), u"Continue"_s);
        QCOMPARE(part<AuthLinkButton>(view, u"otherEmailLink"_s)->text(), u"Try a different email"_s);
        QVERIFY(harness.requestsTo(u"/api/auth/verify-email"_s).isEmpty());

        view.show();
        QTRY_COMPARE(harness.requestsTo(u"/api/auth/verify-email"_s).size(), 1);
        view.hide();
        view.show();
        // A wrongly repeated request would need a moment to reach the service. Without this pause
        // the count could be read too early and pass.
        QTest::qWait(20);
        QCOMPARE(harness.requestsTo(u"/api/auth/verify-email"_s).size(), 1);
    }

    // The rows fix what counts as a character of the code. Separators go before the length is
    // limited: cutting "12 34-56" to six first would leave only "1234". Numeric characters outside
    // 0 to 9 are kept as typed and not converted. The keycap is three code units but one
    // character, so a filter working on single units would strip its marks.
    void codeFieldKeepsSixNumericCharacters_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("spaces and dashes") << u"12 34-56"_s << u"123456"_s;
        QTest::newRow("seven digits") << u"1234567"_s << u"123456"_s;
        QTest::newRow("a letter") << u"12a"_s << u"12"_s;
        QTest::newRow("other script") << u"\u0661\u0662\u0663"_s << u"\u0661\u0662\u0663"_s;
        QTest::newRow("vulgar fraction") << u"\u00bd3"_s << u"\u00bd3"_s;
        QTest::newRow("keycap counts once") << u"1\ufe0f\u20e32"_s << u"1\ufe0f\u20e32"_s;
        QTest::newRow("nothing numeric") << u"abc"_s << QString();
    }

    void codeFieldKeepsSixNumericCharacters()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        AuthHarness harness;
        const auto model = awaitingCode(harness);
        AuthOTPVerificationView view(*model);
        auto *field = part<AuthTextField>(view, u"codeField"_s);
        // Pasted at once, as a code copied from the mail arrives.
        field->editor()->insert(typed);
        // Model and field are both compared, because the filtered text has to be written back to
        // the field and not just stored.
        QCOMPARE(model->otpCode(), kept);
        QCOMPARE(field->text(), kept);
    }

    // The rejected letter must also leave the cursor at the end. If it moved when the text was put
    // back, the 3 would land in another place and the result would not be 123.
    void typingALetterLeavesTheCodeAsItWas()
    {
        AuthHarness harness;
        const auto model = awaitingCode(harness);
        AuthOTPVerificationView view(*model);
        auto *field = part<AuthTextField>(view, u"codeField"_s);
        QTest::keyClicks(field->editor(), u"12x3"_s);
        QCOMPARE(model->otpCode(), u"123"_s);
        QCOMPARE(field->text(), u"123"_s);
    }

    // Five characters keep the button disabled and the sixth enables it. Return is not held back
    // by the disabled button, so the model has to check the length itself.
    void continueWaitsForTheSixthCharacterAndEditsClearTheErrorOnly()
    {
        AuthHarness harness;
        const auto model = awaitingCode(harness);
        AuthOTPVerificationView view(*model);
        view.show();
        // The field takes no input while the first code is being requested, so typing has to wait
        // for the answer.
        QTRY_VERIFY(!model->isLoading());
        auto *field = part<AuthTextField>(view, u"codeField"_s);
        auto *button = part<PrimaryButton>(view, u"continueButton"_s);
        QTest::keyClicks(field->editor(), u"12345"_s);
        QVERIFY(!button->isEnabled());

        // Return still asks, and the view model answers for the short code.
        QTest::keyClick(field->editor(), Qt::Key_Return);
        QCOMPARE(model->errorMessage(), std::optional<QString>(u"Please enter a valid 6-digit code"_s));
        model->setInfoMessage(u"We sent a new code."_s);
        QTest::keyClicks(field->editor(), u"6"_s);
        QVERIFY(button->isEnabled());
        QCOMPARE(model->errorMessage(), std::nullopt);
        // The information about a new code still holds while that code is typed, so an edit leaves
        // it standing. On the landing step an edit clears both messages.
        QCOMPARE(model->infoMessage(), std::optional<QString>(u"We sent a new code."_s));
    }

    // Follows the countdown from 25 to 0. The link is plain before the view is shown, disabled
    // while seconds remain, and usable again at zero.
    void resendLinkCountsDownBeforeItCanBeUsed()
    {
        AuthHarness harness;
        const auto model = awaitingCode(harness);
        AuthOTPVerificationView view(*model);
        auto *resend = part<AuthLinkButton>(view, u"resendLink"_s);
        QCOMPARE(resend->text(), u"Resend"_s);
        view.show();
        QTRY_COMPARE(resend->text(), u"Resend (25s)"_s);
        QTRY_VERIFY(!model->isLoading());
        QVERIFY(!resend->isEnabled());

        // The clock is ticked once something waits on it, so the tick has a waiter to reach. The
        // same wait is repeated before each tick in the loop.
        QTRY_COMPARE(harness.clock.waiting(), 1);
        harness.clock.tick();
        QTRY_COMPARE(resend->text(), u"Resend (24s)"_s);
        QVERIFY(!resend->isEnabled());
        // The first tick has already brought the count to 24. The loop adds 24 more: it expects 23
        // after the first of them and 0 after the last, when second is 1. The cast is needed
        // because QCOMPARE wants both sides to have the same type.
        for (int second = 24; second > 0; --second) {
            QTRY_COMPARE(harness.clock.waiting(), 1);
            harness.clock.tick();
            QTRY_COMPARE(model->resendCooldownRemaining(), qint64(second - 1));
        }
        QCOMPARE(resend->text(), u"Resend"_s);
        QVERIFY(resend->isEnabled());
    }

    // The 300 ms delay holds the request open long enough to see all controls disabled. Loading
    // has to begin within show() itself, since it is checked without waiting.
    void whileTheFirstCodeIsRequestedNothingTakesInput()
    {
        AuthHarness harness;
        const auto model = awaitingCode(harness, std::chrono::milliseconds(300));
        AuthOTPVerificationView view(*model);
        view.show();
        QVERIFY(model->isLoading());
        QVERIFY(part<AuthTextField>(view, u"codeField"_s)->isDisabled());
        QVERIFY(!part<PrimaryButton>(view, u"continueButton"_s)->isEnabled());
        QVERIFY(!part<AuthLinkButton>(view, u"resendLink"_s)->isEnabled());
        QVERIFY(!part<AuthLinkButton>(view, u"otherEmailLink"_s)->isEnabled());
        QTRY_VERIFY(!part<AuthTextField>(view, u"codeField"_s)->isDisabled());
        QVERIFY(part<AuthLinkButton>(view, u"otherEmailLink"_s)->isEnabled());
    }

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
        const auto model = awaitingCode(harness);
        // The landing view chooses its step from the model's route, which already points to the
        // code step when the view is built.
        AuthLandingView screen(*model);
        model->setOtpCode(u"4821"_s);
        const QImage image = renderScreen(screen, appearance, u"code"_s);
        QVERIFY(!image.isNull());
        // The share of drawn pixels would also be met by another step, so the type of the step is
        // checked first.
        QVERIFY(qobject_cast<AuthOTPVerificationView *>(screen.currentStep()) != nullptr);
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        QVERIFY2(drawnShare(image, background, stepColumn(image)) > 0.03, "the code form rendered blank");
    }
};

KESTRELUNE_TEST_CLASS(AuthOTPVerificationViewTest)
#include "AuthOTPVerificationViewTest.moc"
