/*
 * Drives the password sheet the way a user would and checks what it sends, shows and reports back.
 * A test builds a rig whose loopback service accepts the change, fills the fields through setters
 * or key events, triggers the save and compares three outcomes: the recorded request, the alert
 * text and the two callback counters. Replies arrive through the event loop, so success is waited
 * for, while the absence of a request is checked after a short pause. The sheet reports changes
 * and close requests but leaves closing to its owner.
 */
#include "ui/settings/account/SettingsScreenChangePasswordSheet.h"

#include "SettingsSheetTestRig.h"
#include "support/KeyboardTyping.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/AuthSecureField.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The sheet over the loopback service, with its two callbacks counted.
class PasswordSheetRig : public SettingsSheetTestRig {
public:
    // The route is scripted to accept before the sheet exists; a test that needs a refusal or a
    // slow answer scripts the same route again afterwards.
    explicit PasswordSheetRig(bool isPasswordSet)
    {
        // accepted() is static, so the lambda needs no capture of the rig.
        service.route("POST", u"/api/auth/change-password"_s).respondWith([](const RecordedRequest &) {
            return accepted(u"Password changed."_s);
        });
        // Both callbacks capture this, so a rig that was moved would still be counted into at its
        // old address; the tests keep it as a plain local.
        sheet = std::make_unique<SettingsScreenChangePasswordSheet>(
            isPasswordSet, [this] { ++closes; }, [this] { ++changes; }, repository);
    }

    // Reads what the service recorded, not what the sheet believes it sent, so a doubled request
    // shows up as a second entry.
    [[nodiscard]] QList<RecordedRequest> sentChanges() const { return requestsTo(u"/api/auth/change-password"_s); }

    // The error alert's text once it shows, else nothing.
    [[nodiscard]] std::optional<QString> alertText() const
    {
        // A sheet without an error has no alert object, so the pointer is checked before its text
        // is read. Returning nullopt lets a test compare "no alert" and an alert's wording in the
        // same way.
        if (sheet->errorAlert() == nullptr) {
            return std::nullopt;
        }
        return sheet->errorAlert()->text();
    }

    int closes = 0;
    int changes = 0;
    // Declared after the counters and therefore destroyed before them, so a callback run while the
    // sheet goes away would still find them. The service and repository of the base class outlive
    // it too.
    std::unique_ptr<SettingsScreenChangePasswordSheet> sheet;
};

// The keys go to the inner line edit itself and so skip the window's own key routing; tests of
// that routing send their keys to the window handle instead.
void type(AuthSecureField *field, const QString &text)
{
    field->editor()->setFocus();
    QTest::keyClicks(field->editor(), text);
}

} // namespace

// Slots ending in _data supply rows to the slot of the same name, and each row builds a fresh rig,
// so counters and recorded requests start empty.
class SettingsScreenChangePasswordSheetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every row. Two tests set the palette of the whole application, dark
    // in some rows, which would otherwise carry over into whatever runs next.
    void cleanup() { QApplication::setPalette(paletteFor(Appearance::light)); }

    // The checks run in order, a mismatch before a short password, and only a pair that passes both
    // is sent.
    void checksThePairBeforeSending_data()
    {
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("confirmation");
        // An empty alert marks a row whose pair must be sent; the test branches on it.
        QTest::addColumn<QString>("alert");
        QTest::newRow("five characters") << u"abcde"_s << u"abcde"_s
                                         << u"Password must be at least 6 characters long."_s;
        // Together with the row above this pins the limit: 5 characters are refused, 6 are
        // accepted.
        QTest::newRow("six characters") << u"abcdef"_s << u"abcdef"_s << QString();
        QTest::newRow("last character differs") << u"abcdefg"_s << u"abcdefh"_s << u"These passwords don't match."_s;
        // Both rules are broken here, as the two differ and have 3 characters. The mismatch text
        // shows which check runs first.
        QTest::newRow("short and different") << u"abc"_s << u"abd"_s << u"These passwords don't match."_s;
        // Length is counted in characters as a reader sees them. These are 6, though they take 10
        // code points, since the skin tone, the flag and the joined figure use 2, 2 and 3.
        QTest::newRow("six emoji") << u"😀👍🏽🇩🇪👩‍💻🎉🔑"_s
                                   << u"😀👍🏽🇩🇪👩‍💻🎉🔑"_s << QString();
        // Counted by code points this would be 9 and pass; counted as seen it is 5 and must be
        // refused.
        QTest::newRow("five emoji of nine code points")
            << u"👍🏽🇩🇪👩‍💻🎉🔑"_s << u"👍🏽🇩🇪👩‍💻🎉🔑"_s
            << u"Password must be at least 6 characters long."_s;
    }

    // Works through the sheet's setters without showing it, so window focus plays no part.
    void checksThePairBeforeSending()
    {
        QFETCH(QString, newPassword);
        QFETCH(QString, confirmation);
        QFETCH(QString, alert);
        PasswordSheetRig rig(true);
        rig.sheet->setOldPassword(u"old secret"_s);
        rig.sheet->setNewPassword(newPassword);
        rig.sheet->setConfirmPassword(confirmation);
        // Filled fields are enough to enable the button, even for abc against abd; the rules are
        // applied at the click.
        QVERIFY(!rig.sheet->isSaveDisabled());

        rig.sheet->saveButton()->click();

        if (alert.isEmpty()) {
            // The answer comes through the event loop, so the change is waited for; once it is
            // counted, the rest can be read at once.
            QTRY_COMPARE(rig.changes, 1);
            QCOMPARE(rig.sentChanges().size(), 1);
            // Comparing the whole object also catches a surplus key. first_time is false because
            // the rig was built with a password already set.
            QCOMPARE(rig.sentChanges().first().jsonBody().object(),
                (QJsonObject { { u"old_password"_s, u"old secret"_s }, { u"new_password"_s, newPassword },
                    { u"confirm_password"_s, confirmation }, { u"first_time"_s, false } }));
            QCOMPARE(rig.alertText(), std::nullopt);
            // The typed secret has to be gone from the sheet's state and from the visible field,
            // which are checked separately.
            QCOMPARE(rig.sheet->newPassword(), QString());
            QCOMPARE(rig.sheet->newPasswordField()->text(), QString());
        } else {
            QCOMPARE(rig.alertText(), std::optional(alert));
            QCOMPARE(rig.sheet->errorAlert()->windowTitle(), u"Error"_s);
            QVERIFY(rig.sheet->showError());
            // Gives a request started by mistake time to reach the service; read at once, a count
            // of 0 would prove little.
            QTest::qWait(50);
            QCOMPARE(rig.sentChanges().size(), 0);
            QCOMPARE(rig.sheet->newPassword(), newPassword);
            // Dismissing the alert must also reset the flag, or the sheet would go on claiming an
            // error.
            rig.sheet->errorAlert()->buttons().first()->click();
            QVERIFY(!rig.sheet->showError());
        }
        // Holds for both branches: a successful save reports a change, not a request to close.
        QCOMPARE(rig.closes, 0);
    }

    // Return in a field runs the checks even while "Save" is disabled for empty fields.
    void returnInAnEmptyFieldStillChecks()
    {
        PasswordSheetRig rig(true);
        rig.sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.sheet.get()));
        QVERIFY(rig.sheet->isSaveDisabled());
        QVERIFY(!rig.sheet->saveButton()->isEnabled());
        // A disabled button is drawn faded. QCOMPARE allows doubles a small tolerance, so 0.55
        // need not match bit for bit.
        QCOMPARE(rig.sheet->saveButton()->drawnOpacity(), 0.55);

        rig.sheet->oldPasswordField()->editor()->setFocus();
        QTest::keyClick(rig.sheet->oldPasswordField()->editor(), Qt::Key_Return);

        // The two empty new passwords are equal, so the mismatch check passes, and the length of 0
        // then fails the minimum of 6.
        QCOMPARE(rig.alertText(), std::optional(u"Password must be at least 6 characters long."_s));
        QCOMPARE(rig.sentChanges().size(), 0);
    }

    // Crosses both forms of the sheet with both outcomes. The test types kestrel1 as the new
    // password, so kestrel2 is the mismatch, and nullopt marks the rows that save.
    void returnFromTheWindowSubmitsTheSheet_data()
    {
        QTest::addColumn<bool>("isPasswordSet");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<std::optional<QString>>("alert");
        QTest::newRow("set, mismatch") << false << u"kestrel2"_s << std::optional(u"These passwords don't match."_s);
        QTest::newRow("set, save") << false << u"kestrel1"_s << std::optional<QString>();
        QTest::newRow("change, mismatch") << true << u"kestrel2"_s << std::optional(u"These passwords don't match."_s);
        QTest::newRow("change, save") << true << u"kestrel1"_s << std::optional<QString>();
    }

    // Return as the window system delivers it, passed on by the field to the dialog around it: it runs
    // the save once, and the alert it opens stays open.
    void returnFromTheWindowSubmitsTheSheet()
    {
        QFETCH(bool, isPasswordSet);
        QFETCH(QString, confirmation);
        QFETCH(std::optional<QString>, alert);
        PasswordSheetRig rig(isPasswordSet);
        rig.sheet->show();
        rig.sheet->activateWindow();
        // A key sent to the window is handed to its focus widget, so the window has to be active
        // before anything is typed.
        QVERIFY(QTest::qWaitForWindowActive(rig.sheet.get()));
        // The form for a first password has no current-password field; its accessor returns null
        // there.
        if (isPasswordSet) {
            type(rig.sheet->oldPasswordField(), u"old secret"_s);
        }
        type(rig.sheet->newPasswordField(), u"kestrel1"_s);
        type(rig.sheet->confirmPasswordField(), confirmation);

        // Focus is still in the confirmation field after the last call of type(), so that is where
        // this key starts.
        QTest::keyClick(rig.sheet->windowHandle(), Qt::Key_Return);

        if (alert) {
            QCOMPARE(rig.alertText(), alert);
            // A second handling of the same Return could dismiss the alert or start a request; the
            // pause gives it time to show.
            QTest::qWait(50);
            QVERIFY(rig.sheet->errorAlert() != nullptr && rig.sheet->errorAlert()->isVisible());
            QCOMPARE(rig.sentChanges().size(), 0);
        } else {
            QTRY_COMPARE(rig.changes, 1);
            // Field and dialog both take part in handling the key, so a double submit would appear
            // here as 2.
            QCOMPARE(rig.sentChanges().size(), 1);
            QCOMPARE(rig.alertText(), std::nullopt);
        }
        QCOMPARE(rig.closes, 0);
    }

    void keysTypedRightAfterTheSheetOpensLandInItsFirstField_data()
    {
        QTest::addColumn<bool>("isPasswordSet");
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("change, light") << true << Appearance::light;
        QTest::newRow("change, dark") << true << Appearance::dark;
        QTest::newRow("set, light") << false << Appearance::light;
    }

    // Opened, the sheet gives its first field the keys: what is typed at once, with no click, lands
    // there, and Tab walks on to the next field.
    void keysTypedRightAfterTheSheetOpensLandInItsFirstField()
    {
        QFETCH(bool, isPasswordSet);
        QFETCH(Appearance, appearance);
        // Set before the sheet is built, so that it comes up in the appearance under test.
        QApplication::setPalette(paletteFor(appearance));
        PasswordSheetRig rig(isPasswordSet);
        rig.sheet->show();
        rig.sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(rig.sheet.get()));
        QWindow *window = rig.sheet->windowHandle();
        // No field was focused by the test, so the text can land in one only if the sheet placed
        // the focus itself.
        typeInWindow(window, u"first one"_s);
        QTest::keyClick(window, Qt::Key_Tab);
        typeInWindow(window, u"second"_s);

        // The tab order is current, new, confirmation when a password is set and new, confirmation
        // when not, so the pair to look at shifts by one.
        AuthSecureField *first = isPasswordSet ? rig.sheet->oldPasswordField() : rig.sheet->newPasswordField();
        AuthSecureField *second = isPasswordSet ? rig.sheet->newPasswordField() : rig.sheet->confirmPasswordField();
        QCOMPARE(first->editor()->text(), u"first one"_s);
        QCOMPARE(second->editor()->text(), u"second"_s);
    }

    // An account without a password sets its first one: no current password asked or sent.
    void setsAFirstPassword()
    {
        PasswordSheetRig rig(false);
        QCOMPARE(rig.sheet->titleLabel()->text(), u"Set password"_s);
        QCOMPARE(rig.sheet->subtitleLabel()->text(), u"Set a password so you can log in with email and password."_s);
        // The field is absent, not hidden, so code shared by both forms must allow for null.
        QCOMPARE(rig.sheet->oldPasswordField(), nullptr);
        QCOMPARE(rig.sheet->newPasswordField()->title(), u"Enter new password"_s);
        QCOMPARE(rig.sheet->confirmPasswordField()->title(), u"Confirm new password"_s);
        rig.sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.sheet.get()));
        type(rig.sheet->newPasswordField(), u"kestrel1"_s);
        // One filled field of two leaves the form incomplete; the confirmation is what enables the
        // button.
        QVERIFY(rig.sheet->isSaveDisabled());
        type(rig.sheet->confirmPasswordField(), u"kestrel1"_s);
        QVERIFY(!rig.sheet->isSaveDisabled());
        QVERIFY(rig.sheet->saveButton()->isEnabled());

        QTest::keyClick(rig.sheet->confirmPasswordField()->editor(), Qt::Key_Return);

        QTRY_COMPARE(rig.changes, 1);
        const QJsonObject body = rig.sentChanges().first().jsonBody().object();
        QCOMPARE(body.value(u"first_time"_s).toBool(), true);
        QCOMPARE(body.value(u"new_password"_s).toString(), u"kestrel1"_s);
        // The key old_password is still in the body. It holds the app's configured placeholder,
        // the same value the rig hands to the settings service.
        QCOMPARE(body.value(u"old_password"_s).toString(),
            AppInfo::main().string(appinfokey::firstPasswordPlaceholder).value_or(QString()));
    }

    void changingAsksForTheCurrentPassword()
    {
        PasswordSheetRig rig(true);
        QCOMPARE(rig.sheet->titleLabel()->text(), u"Change password"_s);
        QCOMPARE(rig.sheet->subtitleLabel()->text(),
            u"Please choose a strong password to secure your Kestrelune account."_s);
        QCOMPARE(rig.sheet->oldPasswordField()->title(), u"Enter current password"_s);
        QVERIFY(rig.sheet->oldPasswordField()->isSecure());
        rig.sheet->setNewPassword(u"kestrel1"_s);
        rig.sheet->setConfirmPassword(u"kestrel1"_s);
        // The new pair would pass the checks, but without the current password the form counts as
        // incomplete.
        QVERIFY(rig.sheet->isSaveDisabled());
        // One character is enough here: the minimum length is no condition for enabling the
        // button.
        rig.sheet->setOldPassword(u"x"_s);
        QVERIFY(!rig.sheet->isSaveDisabled());
    }

    // While the request runs nothing can start a second one or leave the sheet; a refusal keeps what
    // was typed and shows the service's words.
    void aRefusedChangeKeepsTheFields()
    {
        PasswordSheetRig rig(true);
        // Replaces the accepting answer. The delay of 200 ms keeps the request running while the
        // busy state is checked below.
        rig.service.route("POST", u"/api/auth/change-password"_s).respondWith([](const RecordedRequest &) {
            return HttpResponse::json(
                QJsonObject { { u"errors"_s,
                    QJsonObject { { u"old_password"_s, QJsonArray { u"The current password is incorrect."_s } } } } },
                422)
                .withDelay(200ms);
        });
        rig.sheet->setOldPassword(u"wrong one"_s);
        rig.sheet->setNewPassword(u"kestrel1"_s);
        rig.sheet->setConfirmPassword(u"kestrel1"_s);

        rig.sheet->savePassword();

        // The busy state must hold as soon as savePassword() returns, before the event loop has
        // run, or a quick second click could slip in.
        QVERIFY(rig.sheet->isSaving());
        QVERIFY(rig.sheet->saveButton()->isBusy());
        QVERIFY(!rig.sheet->saveButton()->isEnabled());
        QVERIFY(!rig.sheet->cancelButton()->isEnabled());
        QVERIFY(rig.sheet->newPasswordField()->isDisabled());
        // Tries both things that must be blocked while saving, leaving the sheet and starting
        // another save.
        rig.sheet->reject();
        rig.sheet->savePassword();
        QCOMPARE(rig.closes, 0);
        QTRY_VERIFY(!rig.sheet->isSaving());
        // Counted after the first save has ended, so a second request that had merely been held
        // back would have had its chance to start.
        QCOMPARE(rig.sentChanges().size(), 1);
        // The alert shows the first text listed under errors.old_password in the answer.
        QCOMPARE(rig.alertText(), std::optional(u"The current password is incorrect."_s));
        QCOMPARE(rig.sheet->oldPassword(), u"wrong one"_s);
        QCOMPARE(rig.sheet->confirmPasswordField()->text(), u"kestrel1"_s);
        QVERIFY(!rig.sheet->newPasswordField()->isDisabled());
        QCOMPARE(rig.changes, 0);
    }

    // Cancel and Escape ask the presenter to close; neither reports a change.
    void cancelOnlyAsksToClose()
    {
        PasswordSheetRig rig(true);
        rig.sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.sheet.get()));
        rig.sheet->cancelButton()->click();
        QTest::keyClick(rig.sheet.get(), Qt::Key_Escape);
        // One request to close from the button and one from Escape make 2. The sheet stays visible
        // because the rig's callback merely counts.
        QCOMPARE(rig.closes, 2);
        QCOMPARE(rig.changes, 0);
        QVERIFY(rig.sheet->isVisible());
    }

    void rendersTheSheet_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<bool>("isPasswordSet");
        QTest::addColumn<bool>("saving");
        QTest::newRow("change, light") << Appearance::light << true << false;
        QTest::newRow("change, dark") << Appearance::dark << true << false;
        QTest::newRow("first password, light") << Appearance::light << false << false;
        QTest::newRow("first password, dark") << Appearance::dark << false << false;
        QTest::newRow("saving, light") << Appearance::light << true << true;
        QTest::newRow("saving, dark") << Appearance::dark << true << true;
    }

    void rendersTheSheet()
    {
        QFETCH(Appearance, appearance);
        QFETCH(bool, isPasswordSet);
        QFETCH(bool, saving);
        QApplication::setPalette(paletteFor(appearance));
        PasswordSheetRig rig(isPasswordSet);
        // The answer is held back for 5 s, so the saving rows are drawn while the request still
        // runs; the other rows send nothing.
        rig.service.route("POST", u"/api/auth/change-password"_s).respondWith([](const RecordedRequest &) {
            return SettingsSheetTestRig::accepted(u"Password changed."_s).withDelay(5s);
        });
        if (saving) {
            rig.sheet->setOldPassword(u"old secret"_s);
            rig.sheet->setNewPassword(u"kestrel1"_s);
            rig.sheet->setConfirmPassword(u"kestrel1"_s);
            rig.sheet->savePassword();
        } else if (isPasswordSet) {
            // These rows show a partly filled form, with a current password and two empty fields
            // below it.
            rig.sheet->setOldPassword(u"old secret"_s);
        }
        // saving takes precedence over the form, so a saving row is named "saving" although its
        // password is set.
        const QString name
            = u"settings-change-password-"_s + (saving ? u"saving"_s : (isPasswordSet ? u"change"_s : u"first"_s));
        const QImage image = renderPanel(*rig.sheet, appearance, name);
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // More than 3 % of the picture has to differ from the window background, which an empty
        // sheet would not reach.
        QVERIFY2(drawnShare(image, background, image.rect()) > 0.03, "the sheet rendered blank");
        QCOMPARE(rig.sheet->width(), SettingsAccountSheetFrame::sheetWidth);
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsScreenChangePasswordSheetTest)

#include "SettingsScreenChangePasswordSheetTest.moc"
