/*
 * Checks the step that stands in for signing in when the stored token cannot be read: its words,
 * its retry and its look. Each test makes the in-memory store fail before the view model is
 * created, so the landing view opens on this step. It then changes what the store answers or holds
 * the answer back, and asks again through the button or the model. Holding lookups keeps a retry
 * unfinished long enough to examine the busy state.
 */
#include "ui/accounts/AuthKeyringView.h"
#include "support/AccountsTestHarness.h"
#include "support/ScreenRendering.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "ui/AuthTextField.h"
#include "ui/FontRegistrar.h"
#include "ui/PrimaryButton.h"
#include "ui/accounts/AuthHeroHeader.h"
#include "ui/accounts/AuthLandingView.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

const QString noAnswerDescription = u"Your sign-in could not be read: your keyring did not answer. Make sure your "
                                    u"keyring (Secret Service) is running and unlocked, then try again."_s;

} // namespace

// The step the sign-in area shows while the keyring cannot say whether it holds a signed-in user's
// token: why, what to do, and trying again.
class AuthKeyringViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The title renders in the display font, as in the application.
    void initTestCase() { FontRegistrar::registerFonts(); }

    void standsInForTheSignInStepsAndFollowsTheReason()
    {
        const auto store = std::make_shared<MemoryTokenStore>();
        AuthHarness harness(store);
        store->failReadsWith(TokenStorageError(TokenStorageError::Kind::noAnswer));
        // The failure is set before this call because the model has already looked for the token
        // when the view is built on it.
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        QVERIFY(view.showsKeyringStep());
        QVERIFY(qobject_cast<AuthKeyringView *>(view.currentStep()) != nullptr);
        const auto *header = view.currentStep()->findChild<AuthHeroHeader *>();
        QCOMPARE(header->title(), u"Your keyring could not be read"_s);
        QCOMPARE(header->subtitle(), noAnswerDescription);
        QCOMPARE(part<PrimaryButton>(view, u"tryAgainButton"_s)->text(), u"Try again"_s);
        QCOMPARE(part<PrimaryButton>(view, u"tryAgainButton"_s)->accessibleName(), u"Try again"_s);
        // The ordinary sign-in form must be absent, not merely covered by the step.
        QCOMPARE(view.findChild<AuthTextField *>(u"emailField"_s), nullptr);

        // Another reason on the next try: the same step, with the new words.
        QWidget *step = view.currentStep();
        store->failReadsWith(TokenStorageError(TokenStorageError::Kind::locked));
        model->checkStoredTokenAgain();
        // The same widget must still be shown, with only its words replaced. The header pointer
        // fetched earlier relies on this as well.
        QCOMPARE(view.currentStep(), step);
        QCOMPARE(header->subtitle(),
            u"Your sign-in could not be read: your keyring is locked. Unlock your keyring (Secret Service) and "
            u"try again."_s);
    }

    // The button waits with a spinner while the keyring is asked; what it answers decides.
    void tryAgainAsksOnceAndGoesWhereTheAnswerLeads_data()
    {
        QTest::addColumn<bool>("hasToken");
        QTest::newRow("token") << true;
        QTest::newRow("no token") << false;
    }

    void tryAgainAsksOnceAndGoesWhereTheAnswerLeads()
    {
        QFETCH(bool, hasToken);
        const auto store = std::make_shared<MemoryTokenStore>();
        AuthHarness harness(store);
        if (hasToken) {
            // The token is stored before reads begin to fail, so it is there all along and just
            // cannot be read at first.
            waitForTask(store->saveToken(u"stored-token"_s));
        }
        store->failReadsWith(TokenStorageError(TokenStorageError::Kind::noAnswer));
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // The store is set to answer properly again, but the answer is held back. The retry
        // started by the click thus stays open until releaseLookups().
        store->failReadsWith(std::nullopt);
        store->holdLookups();
        auto *button = part<PrimaryButton>(view, u"tryAgainButton"_s);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(model->isCheckingStoredToken());
        QVERIFY(button->isLoading());
        QVERIFY(!button->isEnabled());
        // The second click meets a disabled button. The direct call goes round the button, so the
        // model itself has to ignore a request while a check is running. The count of 1 shows that
        // a single retry got through to the store.
        QTest::mouseClick(button, Qt::LeftButton);
        model->checkStoredTokenAgain();
        QCOMPARE(store->forgottenFailures, 1);

        store->releaseLookups();
        QTRY_VERIFY(!model->isCheckingStoredToken());
        // With a token the user is signed in, without one not. Both answers clear the error and
        // bring back the landing route with its email field, since "no token" is a valid answer
        // and not a failure.
        QCOMPARE(model->isAuthenticated(), hasToken);
        QCOMPARE(model->storedTokenError(), std::nullopt);
        QVERIFY(!view.showsKeyringStep());
        QCOMPARE(view.shownRoute(), AuthViewModel::EmailFlowRoute::landing);
        QVERIFY(view.findChild<AuthTextField *>(u"emailField"_s) != nullptr);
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
        const auto store = std::make_shared<MemoryTokenStore>();
        AuthHarness harness(store);
        store->failReadsWith(TokenStorageError(TokenStorageError::Kind::noAnswer));
        const auto model = harness.makeViewModel();
        AuthLandingView view(*model);
        const QImage image = renderScreen(view, appearance, u"keyring"_s);
        QVERIFY(!image.isNull());
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // A pixel close to the corner, clear of the step's content, shows whether the window took
        // the background of the requested appearance.
        QCOMPARE(image.pixelColor(5, 5).rgb(), background.rgb());
        // More than 3% of the step's column must differ from the background, so a step that draws
        // nothing fails.
        QVERIFY2(drawnShare(image, background, stepColumn(image)) > 0.03, "the keyring step rendered blank");

        // Asking again: the button's spinner in place of its title.
        store->holdLookups();
        // The lookup is held, so the picture that follows is taken while the button is still busy.
        model->checkStoredTokenAgain();
        const QImage asking = renderScreen(view, appearance, u"keyring-asking"_s);
        QVERIFY2(changedShare(image, asking, stepColumn(image)) > 0.0, "the busy button looked the same");
        // Lets the check finish while the model and the view still exist, so that no lookup is
        // left waiting when the test ends.
        store->releaseLookups();
        QTRY_VERIFY(!model->isCheckingStoredToken());
    }
};

KESTRELUNE_TEST_CLASS(AuthKeyringViewTest)
#include "AuthKeyringViewTest.moc"
