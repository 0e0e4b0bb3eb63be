/*
 * Follows the password and e-mail sheets from the account tab's buttons to the service and back to
 * the signed-in account. Each test starts with an account that has no password yet, opens a sheet
 * through the tab, fills it in and submits it. The answer then has to close the sheet, update the
 * user held by the rig's view model, and change the tab's labels and alert. The last test drops
 * the window in the middle of this path and expects the account to be updated all the same.
 */
#include "support/AccountsTestHarness.h"
#include "support/SettingsScreenRig.h"
#include "support/TestMain.h"
#include "ui/AuthSecureField.h"
#include "ui/settings/SettingsScreen.h"
#include "ui/settings/account/SettingsAccountTab.h"
#include "ui/settings/account/SettingsScreenChangeEmailSheet.h"
#include "ui/settings/account/SettingsScreenChangePasswordSheet.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Holds a message and no account data, so the new address and flags seen afterwards cannot have
// come from the service's answer.
HttpResponse accepted()
{
    return HttpResponse::json(QJsonObject { { u"message"_s, u"OK"_s } });
}

} // namespace

// The account tab's sheets as the settings window presents them: real sign-in state, settings
// service and REST client over a loopback service.
class SettingsAccountSheetsTest : public QObject {
    Q_OBJECT

private:
    // The screen is built from the rig's dependencies and therefore has to be destroyed first.
    std::unique_ptr<SettingsScreenRig> m_rig;
    std::unique_ptr<SettingsScreen> m_screen;

    // Looks the tab up on each call and gives null when the content shown is not the account tab.
    [[nodiscard]] SettingsAccountTab *tab() const { return qobject_cast<SettingsAccountTab *>(m_screen->tabContent()); }

    // The tab's alert text once one is shown.
    [[nodiscard]] QString tabAlert() const
    {
        return tab()->currentAlert() != nullptr ? tab()->currentAlert()->text() : QString();
    }

private Q_SLOTS:
    void init()
    {
        QJsonObject user = userJSON(7, u"ada@example.com"_s, true, u"Ada Lovelace"_s);
        // Without a password the tab offers "Set" instead of "Change", and the e-mail sheet does
        // not ask for the current password.
        user.insert(u"is_password_set"_s, false);
        m_rig = std::make_unique<SettingsScreenRig>(user);
        m_rig->harness.service.route("POST", u"/api/auth/change-password"_s).respond(accepted());
        m_rig->harness.service.route("PATCH", u"/api/settings/email/change"_s).respond(accepted());
        m_rig->harness.service.route("PATCH", u"/api/settings/email/update"_s).respond(accepted());
        QVERIFY(m_rig->auth->currentUser());
        m_screen = std::make_unique<SettingsScreen>(
            m_rig->dependencies(), *m_rig->auth->currentUser(), SettingsScreenTab::account, [] {}, [] {});
        QVERIFY(tab() != nullptr);
    }

    void cleanup()
    {
        m_screen.reset();
        m_rig.reset();
    }

    // The password sheet's mode comes from the account as it now stands: after a first password is
    // set, the next sheet asks for it.
    void thePasswordSheetFollowsTheShownUser()
    {
        QCOMPARE(tab()->passwordButton()->text(), u"Set"_s);
        tab()->passwordButton()->click();
        SettingsScreenChangePasswordSheet *sheet = m_screen->changePasswordSheet();
        QVERIFY(sheet != nullptr);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->titleLabel()->text(), u"Set password"_s);
        sheet->setNewPassword(u"kestrel1"_s);
        sheet->setConfirmPassword(u"kestrel1"_s);
        sheet->savePassword();

        // The sheet goes away once the answer is in. From here on the screen is asked for its
        // current sheet, as the earlier pointer may no longer be valid.
        QTRY_VERIFY(m_screen->changePasswordSheet() == nullptr);
        QCOMPARE(tabAlert(), u"Your password has been changed."_s);
        QCOMPARE(m_rig->auth->currentUser()->isPasswordSet, std::optional(true));
        QCOMPARE(tab()->passwordButton()->text(), u"Change"_s);
        // The account had no password, so the request must mark this one as the first.
        QCOMPARE(m_rig->harness.requestsTo(u"/api/auth/change-password"_s)
                     .first()
                     .jsonBody()
                     .object()
                     .value(u"first_time"_s),
            QJsonValue(true));

        // Clears the alert of the first round before the same button is used again, now with an
        // account that has a password.
        tab()->currentAlert()->close();
        tab()->passwordButton()->click();
        QVERIFY(m_screen->changePasswordSheet() != nullptr);
        QCOMPARE(m_screen->changePasswordSheet()->titleLabel()->text(), u"Change password"_s);
        QVERIFY(m_screen->changePasswordSheet()->oldPasswordField() != nullptr);
        m_screen->changePasswordSheet()->cancelButton()->click();
        QTRY_VERIFY(m_screen->changePasswordSheet() == nullptr);
    }

    void aChangedAddressBecomesTheAccounts()
    {
        tab()->emailButton()->click();
        SettingsScreenChangeEmailSheet *sheet = m_screen->changeEmailSheet();
        QVERIFY(sheet != nullptr);
        QCOMPARE(sheet->currentEmail(), u"ada@example.com"_s);
        QVERIFY(!sheet->isPasswordSet());
        sheet->setNewEmail(u"grace@example.org"_s);
        // The same call serves both steps: the first submit sends the new address and leads to the
        // code entry, the second sends the code and finishes the change.
        sheet->submitEmailStep();
        QTRY_VERIFY(sheet->isAwaitingOTP());
        sheet->setOtp(u"123456"_s);
        sheet->submitEmailStep();

        QTRY_VERIFY(m_screen->changeEmailSheet() == nullptr);
        QCOMPARE(m_rig->auth->currentUser()->email, u"grace@example.org"_s);
        QCOMPARE(m_rig->auth->currentUser()->isEmailVerified, std::optional(true));
        QCOMPARE(tab()->emailLabel()->text(), u"grace@example.org"_s);
        QCOMPARE(tabAlert(), u"Your email has been changed."_s);
    }

    // The service changes the address even when the window closed during the confirmation; the
    // account shown everywhere follows it.
    void aChangeConfirmedAfterTheWindowClosedStillReachesTheAccount()
    {
        // Replaces the prompt answer from init. The 200 ms delay leaves time to destroy the window
        // while the confirmation is still under way.
        m_rig->harness.service.route("PATCH", u"/api/settings/email/update"_s).respondWith([](const RecordedRequest &) {
            return accepted().withDelay(std::chrono::milliseconds(200));
        });
        tab()->emailButton()->click();
        SettingsScreenChangeEmailSheet *sheet = m_screen->changeEmailSheet();
        sheet->setNewEmail(u"grace@example.org"_s);
        sheet->submitEmailStep();
        QTRY_VERIFY(sheet->isAwaitingOTP());
        sheet->setOtp(u"123456"_s);
        sheet->submitEmailStep();
        QVERIFY(sheet->isSaving());

        // Takes the sheet with it, so what follows looks only at the view model, which belongs to
        // the rig and lives on.
        m_screen.reset();

        QTRY_COMPARE(m_rig->auth->currentUser()->email, u"grace@example.org"_s);
        QCOMPARE(m_rig->auth->currentUser()->isEmailVerified, std::optional(true));
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsAccountSheetsTest)

#include "SettingsAccountSheetsTest.moc"
