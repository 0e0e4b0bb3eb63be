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

namespace {

} // namespace

class AuthSignUpViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The titles render in the display font, as in the application.
    void initTestCase() { FontRegistrar::registerFonts(); }

    void showsItsTextsAsQuotedWithTheTermsBelowTheLink()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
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
        QCOMPARE(terms->y() - (link->y() + link->height()), 32);
    }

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

        QTest::keyClicks(name->editor(), u"!"_s);
        QCOMPARE(model->errorMessage(), std::nullopt);
    }

    void whileRegisteringEveryInputWaits()
    {
        AuthHarness harness;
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
        QTRY_VERIFY(model->isAuthenticated());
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
        harness.service.route("POST", u"/api/auth/check-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"exists"_s, false } }));
        const auto model = harness.makeViewModel();
        model->setEmail(u"ada@example.com"_s);
        model->checkEmail();
        QTRY_COMPARE(model->emailFlowRoute(), AuthViewModel::EmailFlowRoute::signUp);
        AuthLandingView screen(*model);
        model->setName(u"Ada Lovelace"_s);
        const QImage image = renderScreen(screen, appearance, u"sign-up"_s);
        QVERIFY(!image.isNull());
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        QVERIFY2(drawnShare(image, background, stepColumn(image)) > 0.03, "the sign-up form rendered blank");
    }

    // The eye button is a Tab stop: reached by Tab it shows the ring every control shows, so Return
    // there shows or hides the password where the user sees it happen.
    void theEyeButtonReachedByTabShowsTheRing_data() { rendersInBothAppearances_data(); }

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
        const QImage unfocused = renderScreen(screen, appearance, u"sign-up-eye-unfocused"_s);
        QVERIFY(!unfocused.isNull());
        auto *password = part<AuthSecureField>(screen, u"passwordField"_s);
        auto *eye = part<PasswordVisibilityButton>(screen, u"passwordVisibilityButton"_s);
        password->editor()->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(password->editor()->hasFocus());
        const QImage beforeTab = screen.grab().toImage();

        QTest::keyClick(password->editor(), Qt::Key_Tab);
        QTRY_VERIFY(eye->hasFocus());
        const QImage focused = screen.grab().toImage();
        QVERIFY(!focused.isNull());
        const qreal ratio = focused.devicePixelRatio();
        const QRect eyeArea(QPoint(qRound(eye->mapTo(&screen, QPoint(0, 0)).x() * ratio),
                                qRound(eye->mapTo(&screen, QPoint(0, 0)).y() * ratio)),
            eye->size() * ratio);
        QVERIFY2(changedShare(beforeTab, focused, eyeArea) > 0.1, "no ring round the eye button");
        const QColor ring = SemanticColors::forAppearance(appearance).blue;
        int ringPixels = 0;
        for (int y = eyeArea.top(); y <= eyeArea.bottom(); ++y) {
            for (int x = eyeArea.left(); x <= eyeArea.right(); ++x) {
                ringPixels += contrast(focused.pixelColor(x, y), ring) < 1.2 ? 1 : 0;
            }
        }
        QVERIFY2(ringPixels > eyeArea.width() * 2, "the eye button's ring is not in the ring's colour");
        keepDisplayPicture(screen.geometry(), appearance, u"sign-up-eye-focused"_s);

        QTest::keyClick(eye, Qt::Key_Return);
        QVERIFY(eye->isPasswordVisible());
        QVERIFY(eye->hasFocus());
    }
};

KESTRELUNE_TEST_CLASS(AuthSignUpViewTest)
#include "AuthSignUpViewTest.moc"
