/*
 * Drives the change-email sheet through its two steps against a local service: asking for a code,
 * then confirming it. Each test that needs a sheet builds its own rig, which answers both requests
 * with success until a test replaces a route, and records the callbacks instead of acting on them.
 * Tests then compare the sheet's widgets, the request bodies the service received and the recorded
 * callbacks. Focus, typing and layout tests need a shown window, while the others read the state
 * of a sheet that was never shown. The address and code rules are also checked directly through
 * static functions.
 */
#include "ui/settings/account/SettingsScreenChangeEmailSheet.h"

#include "SettingsSheetTestRig.h"
#include "support/KeyboardTyping.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/AuthSecureField.h"
#include "ui/AuthTextField.h"
#include "ui/accounts/PasswordVisibilityButton.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString changePath = u"/api/settings/email/change"_s;
const QString updatePath = u"/api/settings/email/update"_s;

// The sheet for ada@example.com over the loopback service, with its callbacks recorded.
class EmailSheetRig : public SettingsSheetTestRig {
public:
    explicit EmailSheetRig(bool isPasswordSet)
    {
        // Both routes answer before the sheet exists, so a test that says nothing about the
        // service gets two successful steps.
        service.route("PATCH", changePath).respondWith([](const RecordedRequest &) {
            return accepted(u"Code sent."_s);
        });
        service.route("PATCH", updatePath).respondWith([](const RecordedRequest &) {
            return accepted(u"Email changed."_s);
        });
        // The callbacks capture this, so the rig must stay where it was built for as long as the
        // sheet lives. They only record: the sheet isn't closed or destroyed by them.
        sheet = std::make_unique<SettingsScreenChangeEmailSheet>(
            u"ada@example.com"_s, isPasswordSet, [this] { ++closes; },
            [this](const QString &email) { changedTo.append(email); }, repository);
    }

    void refuse(const QString &path, const QString &message)
    {
        // The message is captured by value because the handler runs later, when the arguments of
        // this call are gone. Call this before the submission that should fail; the sheet is
        // expected to show the message from the JSON body as its error line.
        service.route("PATCH", path).respondWith([message](const RecordedRequest &) {
            return HttpResponse::json(QJsonObject { { u"message"_s, message } }, 422);
        });
    }

    // Runs the first step with the address and waits for its answer.
    void reachCodeStep(const QString &address, const QString &password = u"secret"_s)
    {
        sheet->setNewEmail(address);
        if (sheet->isPasswordSet()) {
            sheet->setPassword(password);
        }
        sheet->submitEmailStep();
        // The wait works because submitting turns saving on before it returns. It ends on a
        // refusal too, in which case the sheet is still in the first step, so callers that need
        // the code step must leave the first route successful. A timeout leaves only this helper,
        // not the calling test.
        QTRY_VERIFY(!sheet->isSaving());
    }

    int closes = 0;
    QStringList changedTo;
    // Declared last so that it is destroyed first, while the counters its callbacks write to and
    // the base class are still there.
    std::unique_ptr<SettingsScreenChangeEmailSheet> sheet;
};

} // namespace

class SettingsScreenChangeEmailSheetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function and each data row. The palette belongs to the
    // whole application, so a dark row would otherwise colour the tests that follow.
    void cleanup() { QApplication::setPalette(paletteFor(Appearance::light)); }

    void validatesTheWholeAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << u"grace@example.org"_s << true;
        QTest::newRow("spaces around") << u"  grace@example.org \n"_s << true;
        QTest::newRow("one-letter top level") << u"grace@example.o"_s << false;
        // This row and the next fix the upper bound of the last part: 64 letters pass and 65 fail.
        // The one-letter row above guards the lower end.
        QTest::newRow("64-letter top level") << u"grace@example."_s + QString(64, u'a') << true;
        QTest::newRow("65-letter top level") << u"grace@example."_s + QString(65, u'a') << false;
        QTest::newRow("text after the address") << u"grace@example.org and more"_s << false;
        // The text holds a valid address after the bracket, so a search within the string would
        // accept it; the whole trimmed text has to match.
        QTest::newRow("text before the address") << u"x <grace@example.org"_s << false;
        QTest::newRow("no at sign") << u"grace.example.org"_s << false;
        QTest::newRow("digit in the top level") << u"grace@example.o2"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void validatesTheWholeAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QCOMPARE(SettingsScreenChangeEmailSheet::isValidEmail(address), valid);
    }

    void keepsOnlySixDigitsOfTheCode_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        // Separators go before the cut to six. Cutting "12 34-56" first would leave "12 34-", and
        // so only 1234.
        QTest::newRow("spaces and dashes") << u"12 34-56"_s << u"123456"_s;
        QTest::newRow("seventh digit") << u"1234567"_s << u"123456"_s;
        QTest::newRow("letters") << u"a1b2c3"_s << u"123"_s;
        // Arabic-Indic and Devanagari digits count as digits and are kept as typed, not turned
        // into ASCII ones.
        QTest::newRow("other scripts' digits") << u"١٢٣४५६"_s << u"١٢٣४५६"_s;
        // The code is text throughout; read as a number, this one would shrink to 123.
        QTest::newRow("leading zeros") << u"000123"_s << u"000123"_s;
    }

    void keepsOnlySixDigitsOfTheCode()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(SettingsScreenChangeEmailSheet::sanitizeCode(typed), kept);
    }

    void enablesChangeEmailOnlyForANewValidAddress_data()
    {
        QTest::addColumn<bool>("isPasswordSet");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("disabled");
        QTest::newRow("new address and password") << true << u"grace@example.org"_s << u"pw"_s << false;
        QTest::newRow("missing password") << true << u"grace@example.org"_s << QString() << true;
        QTest::newRow("current address in other case, spaced") << true << u"  ADA@Example.com "_s << u"pw"_s << true;
        QTest::newRow("invalid address") << true << u"grace@example"_s << u"pw"_s << true;
        // An empty password blocks the action only when the account has one.
        QTest::newRow("no password asked") << false << u"grace@example.org"_s << QString() << false;
    }

    void enablesChangeEmailOnlyForANewValidAddress()
    {
        QFETCH(bool, isPasswordSet);
        QFETCH(QString, address);
        QFETCH(QString, password);
        QFETCH(bool, disabled);
        EmailSheetRig rig(isPasswordSet);
        rig.sheet->setNewEmail(address);
        rig.sheet->setPassword(password);
        // The rule, the button's enabled state and its drawn opacity are compared separately,
        // since a button could be disabled and still be painted at full strength.
        QCOMPARE(rig.sheet->isPrimaryActionDisabled(), disabled);
        QCOMPARE(rig.sheet->primaryButton()->isEnabled(), !disabled);
        QCOMPARE(rig.sheet->primaryButton()->drawnOpacity(), disabled ? 0.55 : 1.0);
    }

    // Both steps with the password: the trimmed address goes out, the code step names it, and the
    // confirmation hands it back once.
    void changesTheAddressInTwoSteps()
    {
        EmailSheetRig rig(true);
        QCOMPARE(rig.sheet->titleLabel()->text(), u"Change email?"_s);
        QCOMPARE(rig.sheet->subtitleLabel()->text(), u"Update the email you use to sign in to Kestrelune."_s);
        QCOMPARE(rig.sheet->currentEmailField()->text(), u"ada@example.com"_s);
        QVERIFY(rig.sheet->currentEmailField()->isDisabled());
        QCOMPARE(rig.sheet->passwordField()->title(), u"Enter your password"_s);
        QVERIFY(rig.sheet->passwordField()->isSecure());
        rig.sheet->eyeButton()->click();
        QVERIFY(rig.sheet->isShowingPassword());
        QVERIFY(!rig.sheet->passwordField()->isSecure());
        QCOMPARE(rig.sheet->eyeButton()->symbolName(), u"eye.slash"_s);

        rig.reachCodeStep(u"  grace@example.org "_s, u"secret"_s);

        QCOMPARE(rig.requestsTo(changePath).size(), 1);
        // Whole objects are compared, so an extra key would fail as well as a missing one. The
        // outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(rig.requestsTo(changePath).first().jsonBody().object(),
            (QJsonObject { { u"email"_s, u"grace@example.org"_s }, { u"password"_s, u"secret"_s } }));
        QVERIFY(rig.sheet->isAwaitingOTP());
        QCOMPARE(rig.sheet->titleLabel()->text(), u"Verify email"_s);
        QCOMPARE(rig.sheet->subtitleLabel()->text(), u"Enter the code we sent to grace@example.org."_s);
        QCOMPARE(rig.sheet->primaryButton()->text(), u"Verify email"_s);
        // The sheet was never shown, so isVisible would be false for every field. isVisibleTo asks
        // whether the field would appear if the sheet did.
        QVERIFY(rig.sheet->codeField()->isVisibleTo(rig.sheet.get()));
        QVERIFY(!rig.sheet->newEmailField()->isVisibleTo(rig.sheet.get()));
        QCOMPARE(rig.sheet->codeField()->title(), u"Enter 6-digit code"_s);

        // Five digits are one short. The next input, "01234-5", has seven characters but loses its
        // dash and becomes 012345, which is enough.
        rig.sheet->setOtp(u"01234"_s);
        QVERIFY(rig.sheet->isPrimaryActionDisabled());
        rig.sheet->setOtp(u"01234-5"_s);
        QCOMPARE(rig.sheet->codeField()->text(), u"012345"_s);
        QVERIFY(!rig.sheet->isPrimaryActionDisabled());
        rig.sheet->primaryButton()->click();

        QTRY_COMPARE(rig.changedTo, QStringList { u"grace@example.org"_s });
        // The confirmation repeats the address and password of the first step along with the code,
        // so the sheet has to hold on to both between the steps.
        QCOMPARE(rig.requestsTo(updatePath).first().jsonBody().object(),
            (QJsonObject {
                { u"email"_s, u"grace@example.org"_s }, { u"otp"_s, u"012345"_s }, { u"password"_s, u"secret"_s } }));
        // Success is reported through the changed-address callback alone; the sheet doesn't also
        // ask to be closed.
        QCOMPARE(rig.closes, 0);
    }

    void anAccountWithoutPasswordSendsNone()
    {
        EmailSheetRig rig(false);
        // The field is null for such an account rather than hidden, so code using it must check
        // first.
        QCOMPARE(rig.sheet->passwordField(), nullptr);

        rig.reachCodeStep(u"grace@example.org"_s);
        rig.sheet->setOtp(u"123456"_s);
        // The same call serves both steps: now that the sheet awaits a code, it sends the
        // confirmation instead of a second request for one.
        rig.sheet->submitEmailStep();

        QTRY_COMPARE(rig.changedTo.size(), 1);
        // The password key is absent altogether, not sent as an empty string.
        QCOMPARE(rig.requestsTo(changePath).first().jsonBody().object(),
            (QJsonObject { { u"email"_s, u"grace@example.org"_s } }));
        QCOMPARE(rig.requestsTo(updatePath).first().jsonBody().object(),
            (QJsonObject { { u"email"_s, u"grace@example.org"_s }, { u"otp"_s, u"123456"_s } }));
    }

    // Return reaches the step's action although the button is disabled; an invalid address stops
    // there, with the red line.
    void returnWithAnInvalidAddressShowsTheErrorLine()
    {
        EmailSheetRig rig(true);
        rig.sheet->show();
        // Widgets get keyboard focus only in an active window, so the focus checks below would
        // pass or fail for the wrong reason without these waits.
        QVERIFY(QTest::qWaitForWindowExposed(rig.sheet.get()));
        rig.sheet->activateWindow();
        QTRY_VERIFY(rig.sheet->isActiveWindow());
        // No field takes the keyboard focus on its own.
        QVERIFY(!rig.sheet->newEmailField()->editor()->hasFocus());
        QVERIFY(!rig.sheet->passwordField()->editor()->hasFocus());
        rig.sheet->newEmailField()->editor()->setFocus();
        QTest::keyClicks(rig.sheet->newEmailField()->editor(), u"grace@example"_s);
        QVERIFY(!rig.sheet->primaryButton()->isEnabled());
        QVERIFY(rig.sheet->errorLabel()->isHidden());

        QTest::keyClick(rig.sheet->newEmailField()->editor(), Qt::Key_Return);

        QCOMPARE(rig.sheet->errorMessage(), u"Please enter a valid email address."_s);
        QVERIFY(rig.sheet->errorLabel()->isVisible());
        QCOMPARE(rig.sheet->errorLabel()->text(), u"Please enter a valid email address."_s);
        // The address is refused inside the sheet, before anything goes to the service.
        QCOMPARE(rig.requestsTo(changePath).size(), 0);
        // Editing does not clear the line; the next attempt does.
        QTest::keyClicks(rig.sheet->newEmailField()->editor(), u".org"_s);
        QVERIFY(rig.sheet->errorLabel()->isVisible());
    }

    // Moving to the code step gives the code field the keyboard: what is typed right after the step
    // shows, with no click, is the code. Opening the sheet still leaves every field unfocused.
    void keysTypedRightAfterTheCodeStepShowsLandInTheCode_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void keysTypedRightAfterTheCodeStepShowsLandInTheCode()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        EmailSheetRig rig(true);
        rig.sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.sheet.get()));
        rig.sheet->activateWindow();
        QTRY_VERIFY(rig.sheet->isActiveWindow());
        QVERIFY(!rig.sheet->newEmailField()->editor()->hasFocus());
        // The window handle exists only once the sheet has been shown. Keys are sent to the
        // window, not to a chosen editor, so Qt delivers them to whichever field has the focus,
        // which is what this test is about.
        QWindow *window = rig.sheet->windowHandle();
        QTest::mouseClick(rig.sheet->newEmailField()->editor(), Qt::LeftButton);
        typeInWindow(window, u"grace@example.org"_s);
        // One Tab has to lead from the new address straight to the password; the request body
        // checked at the end shows that each text landed in its own field.
        QTest::keyClick(window, Qt::Key_Tab);
        typeInWindow(window, u"secret"_s);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(rig.sheet->isAwaitingOTP());
        // Saving must already be over when the code step appears, or the keys typed next could
        // meet a sheet that is still busy.
        QVERIFY(!rig.sheet->isSaving());

        typeInWindow(window, u"123456"_s);
        QCOMPARE(rig.sheet->otp(), u"123456"_s);
        QCOMPARE(rig.sheet->codeField()->text(), u"123456"_s);
        const QImage image = renderPanel(*rig.sheet, appearance, u"settings-change-email-code-typed"_s);
        QVERIFY2(drawnShare(image, SemanticColors::forAppearance(appearance).windowBackground, image.rect()) > 0.03,
            "the sheet rendered blank");
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(rig.changedTo, QStringList { u"grace@example.org"_s });
        QCOMPARE(rig.requestsTo(changePath).constFirst().jsonBody().object(),
            (QJsonObject { { u"email"_s, u"grace@example.org"_s }, { u"password"_s, u"secret"_s } }));
    }

    void failuresKeepTheStepAndItsFields_data()
    {
        QTest::addColumn<bool>("inCodeStep");
        QTest::newRow("first request refused") << false;
        QTest::newRow("confirmation refused") << true;
    }

    void failuresKeepTheStepAndItsFields()
    {
        QFETCH(bool, inCodeStep);
        EmailSheetRig rig(true);
        if (inCodeStep) {
            rig.reachCodeStep(u"grace@example.org"_s);
            // Refused only after the first step has succeeded, and only on the confirmation path,
            // so the sheet is in the code step when the failure comes.
            rig.refuse(updatePath, u"The code is invalid or has expired."_s);
            rig.sheet->setOtp(u"999999"_s);
        } else {
            rig.refuse(changePath, u"The password is incorrect."_s);
            rig.sheet->setNewEmail(u"grace@example.org"_s);
            rig.sheet->setPassword(u"wrong"_s);
        }

        rig.sheet->submitEmailStep();
        // No event loop has run since the submission, so the answer can't have been handled yet.
        // Saving and both disabled buttons must therefore be set within the call itself, which
        // also keeps a second click from sending the request twice.
        QVERIFY(rig.sheet->isSaving());
        QVERIFY(!rig.sheet->cancelButton()->isEnabled());
        QVERIFY(!rig.sheet->primaryButton()->isEnabled());
        QTRY_VERIFY(!rig.sheet->isSaving());

        QCOMPARE(rig.sheet->isAwaitingOTP(), inCodeStep);
        QCOMPARE(rig.sheet->errorLabel()->text(),
            inCodeStep ? u"The code is invalid or has expired."_s : u"The password is incorrect."_s);
        QVERIFY(rig.sheet->errorLabel()->isVisibleTo(rig.sheet.get()));
        if (inCodeStep) {
            QCOMPARE(rig.sheet->otp(), u"999999"_s);
            // Submitting again without retyping shows that the kept code is still usable: the
            // refused request and this one make two.
            rig.sheet->submitEmailStep();
            QTRY_COMPARE(rig.requestsTo(updatePath).size(), 2);
        } else {
            QCOMPARE(rig.sheet->newEmailField()->text(), u"grace@example.org"_s);
            QCOMPARE(rig.sheet->password(), u"wrong"_s);
        }
        // Neither failure may report a changed address, not even after the repeated confirmation.
        QVERIFY(rig.changedTo.isEmpty());
    }

    void cancelOnlyAsksToClose()
    {
        EmailSheetRig rig(true);
        rig.sheet->cancelButton()->click();
        // The rig's callback only counts, so 1 means the sheet asked its owner to close it, once.
        QCOMPARE(rig.closes, 1);
        QVERIFY(rig.changedTo.isEmpty());
    }

    // The code step's subtitle names the address and may take two lines: the sheet grows with it
    // instead of cutting off the field below.
    void theCodeStepHoldsTheWholeCodeField()
    {
        EmailSheetRig rig(true);
        rig.reachCodeStep(u"grace.hopper.with.a.rather.long.address@research.example.org"_s);
        rig.sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.sheet.get()));
        AuthTextField *field = rig.sheet->codeField();
        // A layout short of room would squeeze the field below its preferred height, so the two
        // must be equal.
        QCOMPARE(field->height(), field->sizeHint().height());
        // The field's rectangle is moved into the sheet's coordinates, because its own position is
        // relative to its parent widget.
        const QRect shown(field->mapTo(rig.sheet.get(), QPoint(0, 0)), field->size());
        QVERIFY(rig.sheet->rect().contains(shown));
        // The visible region is clipped by every ancestor, so it equals the field's full rectangle
        // only if no container in between cuts any of it off.
        QCOMPARE(field->visibleRegion().boundingRect(), field->rect());
    }

    void rendersTheSheet_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<QString>("state");
        // Four states in two appearances give eight rows, named like "code, dark".
        for (const QString &state : { u"first"_s, u"no-password"_s, u"error"_s, u"code"_s }) {
            QTest::addRow("%s, light", qPrintable(state)) << Appearance::light << state;
            QTest::addRow("%s, dark", qPrintable(state)) << Appearance::dark << state;
        }
    }

    void rendersTheSheet()
    {
        QFETCH(Appearance, appearance);
        QFETCH(QString, state);
        // Set before the rig is built, so the sheet is created under the palette it will be drawn
        // with.
        QApplication::setPalette(paletteFor(appearance));
        EmailSheetRig rig(state != u"no-password"_s);
        if (state == u"code"_s) {
            rig.reachCodeStep(u"grace.hopper.with.a.rather.long.address@research.example.org"_s);
            // Four digits leave the code incomplete, so this state shows the step with its button
            // disabled.
            rig.sheet->setOtp(u"0123"_s);
        } else if (state == u"error"_s) {
            rig.refuse(changePath, u"The email has already been taken."_s);
            // Despite the helper's name the sheet stays in the first step here: the service
            // refuses the address, and the wait ends with the error line in place.
            rig.reachCodeStep(u"grace@example.org"_s);
        } else if (state == u"first"_s) {
            rig.sheet->setNewEmail(u"grace@example.org"_s);
        }
        const QImage image = renderPanel(*rig.sheet, appearance, u"settings-change-email-"_s + state);
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // This catches only an empty picture: more than 3 percent of the image has to count as
        // drawn against the window background.
        QVERIFY2(drawnShare(image, background, image.rect()) > 0.03, "the sheet rendered blank");
    }
};

// Several of these tests wait for their window to become active and then type into it, so they
// depend on nothing else taking the focus.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsScreenChangeEmailSheetTest)

#include "SettingsScreenChangeEmailSheetTest.moc"
