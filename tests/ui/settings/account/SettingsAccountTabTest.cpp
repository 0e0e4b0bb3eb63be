/*
 * Runs the account tab against the real settings service and REST client, with a test service
 * answering the requests. Edits of the name and About wait for a pause, go out together as one
 * PATCH, and the answer updates the signed-in user in the view model. A picture is uploaded by
 * POST as soon as it is chosen, while password and e-mail changes are handed to the tab by its
 * handlers. Two kinds of time are in play: the pause follows the manual clock, whereas requests
 * and answers take real time and have to be waited for.
 */
#include "ui/settings/account/SettingsAccountTab.h"
#include "accounts/AuthViewModel.h"
#include "foundation/APIClient.h"
#include "foundation/AppInfo.h"
#include "settings/service/SettingsRepository.h"
#include "settings/service/SettingsService.h"
#include "support/AccountsTestHarness.h"
#include "support/ManualClock.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/AuthTextField.h"
#include "ui/MacCachedRemoteImage.h"
#include "ui/RemoteImageLoader.h"
#include "ui/settings/account/SettingsProfilePictureButton.h"

#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The settings differ from the defaults on purpose ("de" against "en", punctuation off against on,
// one word against none), so a request shows whether it carries the user's values or the defaults.
// A password flag without a value stands for an account that does not say.
User ada(std::optional<bool> isPasswordSet = true, bool withSettings = true)
{
    User user;
    user.id = 7;
    user.name = u"Ada Lovelace"_s;
    user.email = u"ada@example.com"_s;
    user.isPasswordSet = isPasswordSet;
    if (withSettings) {
        user.settings = UserSettings { u"de"_s, false, QStringList { u"Kestrelune"_s }, u"Designer"_s, std::nullopt };
    }
    return user;
}

// The account as the service keeps it after a PATCH "/settings": the values sent.
HttpResponse savedAccount(const RecordedRequest &request)
{
    // Echoes the sent values, so a saved name "Ada K" comes back as "Ada K". The id, the address
    // and the password flag are fixed and do not follow the user a test was opened with.
    const QJsonObject sent = request.jsonBody().object();
    return HttpResponse::json(QJsonObject { { u"id"_s, 7 }, { u"email"_s, u"ada@example.com"_s },
        { u"name"_s, sent.value(u"name"_s) }, { u"is_password_set"_s, true },
        { u"settings"_s,
            QJsonObject { { u"language"_s, sent.value(u"language"_s) },
                { u"fix_punctuation"_s, sent.value(u"fix_punctuation"_s) },
                { u"remember_words"_s, sent.value(u"remember_words"_s) }, { u"about"_s, sent.value(u"about"_s) } } } });
}

// The settings window's account tab over the real settings service and REST client, a signed-in
// user, a hand-moved clock and a file chooser that gives a fixed path.
class AccountTabRig {
public:
    // The tab gets the user twice: as the one it was opened with, and as the signed-in user of the
    // view model. Tests can change the second afterwards to see which one the tab follows.
    explicit AccountTabRig(const User &user, bool signedIn = true)
    {
        auth.service.route("PATCH", u"/api/settings"_s).respondWith(&savedAccount);
        authViewModel = auth.makeViewModel();
        if (signedIn) {
            authViewModel->setCurrentUser(user);
        }
        repository = std::make_shared<SettingsRepository>(std::make_shared<SettingsService>(
            auth.apiClient, AppInfo::main().string(appinfokey::firstPasswordPlaceholder).value_or(QString())));
        images = std::make_shared<RemoteImageLoader>(auth.folder.filePath(u"Images"_s));
        SettingsAccountTab::Dependencies dependencies;
        dependencies.user = user;
        dependencies.authViewModel = authViewModel.get();
        dependencies.settingsRepository = repository;
        dependencies.imageLoader = images;
        dependencies.clock = clock;
        // Reads chosenFile at the time of the call, so a test may set it after building the rig;
        // left without a value, it acts as a cancelled chooser. The captured pointer requires the
        // rig to stay where it was built.
        dependencies.chooseImageFile = [this](QWidget *) {
            ++chooserCalls;
            return chosenFile;
        };
        tab = std::make_unique<SettingsAccountTab>(std::move(dependencies));
    }

    [[nodiscard]] QList<RecordedRequest> saves() const { return auth.requestsTo(u"/api/settings"_s); }
    [[nodiscard]] QList<RecordedRequest> uploads() const { return auth.requestsTo(u"/api/profile/profile_picture/"_s); }

    // Adds to the text through real key events, unlike editName, which replaces the whole text.
    void type(QLineEdit *editor, const QString &text)
    {
        editor->setFocus();
        QTest::keyClicks(editor, text);
    }

    // The alert's title and text, once one is shown.
    [[nodiscard]] std::optional<std::pair<QString, QString>> alert() const
    {
        if (tab->currentAlert() == nullptr) {
            return std::nullopt;
        }
        return std::pair { tab->currentAlert()->windowTitle(), tab->currentAlert()->text() };
    }

    // Writes PNG data whatever the name says, so a JPEG seen in an upload must have been converted
    // by the tab.
    QString writePicture(const QString &name, QSize size = QSize(120, 90))
    {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(QColor(0x4c, 0x7a, 0xd0));
        const QString path = auth.folder.filePath(name);
        picture.save(path, "PNG");
        return path;
    }

    // Members are destroyed from the last to the first, so the tab goes before the view model, the
    // repository and the harness it works with. Keep the tab at the end.
    AuthHarness auth;
    std::unique_ptr<AuthViewModel> authViewModel;
    std::shared_ptr<SettingsRepository> repository;
    std::shared_ptr<RemoteImageLoader> images;
    // Stands still until a test advances it, so a pending save cannot go out because the machine
    // is slow.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::optional<QString> chosenFile;
    int chooserCalls = 0;
    std::unique_ptr<SettingsAccountTab> tab;
};

} // namespace

// Each test builds its own rig, so no user, route or recorded request carries over to the next.
class SettingsAccountTabTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsFromTheUserItWasOpenedWith()
    {
        AccountTabRig rig(ada(std::nullopt));

        QCOMPARE(rig.tab->nameField()->text(), u"Ada Lovelace"_s);
        QCOMPARE(rig.tab->aboutField()->toPlainText(), u"Designer"_s);
        // The user's settings switch punctuation off, so this shows that the value was read from
        // them and is not the default of true.
        QVERIFY(!rig.tab->fixPunctuation());
        QCOMPARE(rig.tab->emailLabel()->text(), u"ada@example.com"_s);
        QVERIFY(rig.tab->nameErrorLabel()->isHidden());
        QCOMPARE(rig.tab->profilePictureButton()->toolTip(), u"Upload profile picture"_s);
        // Filling the fields from the user must not count as an edit, or opening the tab would
        // already lead to a save.
        QVERIFY(!rig.tab->hasProfileChanges());
    }

    // Each keystroke restarts the pause; the one request goes out 0.6 s after the last one.
    void savesOncePointSixSecondsAfterTheLastEdit()
    {
        AccountTabRig rig(ada());
        // The keys fall at 0, 300 and 600 ms. The clock then reads 900 ms, yet the last key is
        // just 300 ms old, so the save is still pending. If the pause were not restarted, it would
        // run out at 600 ms and send "Ada Lovelace Ki".
        for (const QString &letter : { u" K"_s, u"i"_s, u"m"_s }) {
            rig.type(rig.tab->nameField()->editor(), letter);
            rig.clock->advance(300ms);
            QVERIFY(rig.tab->hasPendingProfileSave());
        }
        // Real time, not the manual clock: a request sent too early gets the chance to arrive
        // before the count is taken.
        QTest::qWait(20);
        QCOMPARE(rig.saves().size(), 0);

        rig.clock->advance(300ms);

        QTRY_COMPARE(rig.saves().size(), 1);
        // The request carries the full set of values, including the language and words that were
        // not edited, so the whole object is compared.
        QCOMPARE(rig.saves().first().jsonBody().object(),
            (QJsonObject { { u"name"_s, u"Ada Lovelace Kim"_s }, { u"fix_punctuation"_s, false },
                { u"remember_words"_s, QJsonArray { u"Kestrelune"_s } }, { u"language"_s, u"de"_s },
                { u"about"_s, u"Designer"_s } }));
        QTRY_VERIFY(!rig.tab->isSavingProfile());
        QCOMPARE(rig.authViewModel->currentUser()->name, std::optional<QString>(u"Ada Lovelace Kim"_s));
        QVERIFY(!rig.tab->hasPendingProfileSave());
        QCOMPARE(rig.tab->currentAlert(), nullptr);
    }

    void sendsOnlyRealChanges_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("about");
        QTest::addColumn<bool>("sends");
        QTest::addColumn<bool>("nameError");
        // The name is compared without its outer spaces and so counts as unchanged. About is
        // compared as typed, which is why a single trailing space in the next row does send.
        QTest::newRow("name with trailing spaces") << u"Ada Lovelace   "_s << u"Designer"_s << false << false;
        QTest::newRow("About differing only by a trailing space")
            << u"Ada Lovelace"_s << u"Designer "_s << true << false;
        QTest::newRow("shortened name") << u"Ada"_s << u"Designer"_s << true << false;
        // An empty name blocks the whole save: the changed About is held back with it, and the
        // error label appears.
        QTest::newRow("blank name holds back a changed About") << u"  "_s << u"Engineer"_s << false << true;
    }

    void sendsOnlyRealChanges()
    {
        QFETCH(QString, name);
        QFETCH(QString, about);
        QFETCH(bool, sends);
        QFETCH(bool, nameError);
        AccountTabRig rig(ada());

        // Both edits fall into the same pause and therefore share one request.
        rig.tab->editName(name);
        rig.tab->editAbout(about);
        rig.clock->advance(600ms);

        // A save reaches the service when the loaded machine gets to it; the absence of one is judged
        // after a short wait.
        if (sends) {
            QTRY_COMPARE(rig.saves().size(), 1);
        } else {
            QTest::qWait(50);
            QCOMPARE(rig.saves().size(), 0);
        }
        // The tab is not shown in this test, so isVisible would be false whatever the label's
        // state; isHidden tells whether the label itself was hidden.
        QCOMPARE(!rig.tab->nameErrorLabel()->isHidden(), nameError);
        if (nameError) {
            QCOMPARE(rig.tab->nameErrorLabel()->text(), u"Name cannot be empty"_s);
        }
    }

    // A user without settings saves the automatic defaults and the screen's punctuation flag.
    void aUserWithoutSettingsSavesTheDefaults()
    {
        // The second argument leaves the user's settings without a value, so the language, words
        // and punctuation flag have to come from the defaults.
        AccountTabRig rig(ada(true, false));

        rig.tab->editAbout(u"Writes code"_s);
        rig.clock->advance(600ms);

        QTRY_COMPARE(rig.saves().size(), 1);
        QCOMPARE(rig.saves().first().jsonBody().object(),
            (QJsonObject { { u"name"_s, u"Ada Lovelace"_s }, { u"fix_punctuation"_s, true },
                { u"remember_words"_s, QJsonArray() }, { u"language"_s, u"en"_s }, { u"about"_s, u"Writes code"_s } }));
    }

    // The answer does not overwrite what was typed while it was under way; that text is saved next.
    void textTypedDuringASaveIsKeptAndSavedAfterIt()
    {
        AccountTabRig rig(ada());
        // Replaces the rig's prompt answer. The 300 ms are real time and keep the first save under
        // way while more text is typed.
        rig.auth.service.route("PATCH", u"/api/settings"_s).respondWith([](const RecordedRequest &request) {
            return savedAccount(request).withDelay(300ms);
        });
        rig.tab->editName(u"Ada"_s);
        rig.clock->advance(600ms);
        QTRY_COMPARE(rig.saves().size(), 1);
        QVERIFY(rig.tab->isSavingProfile());

        rig.type(rig.tab->nameField()->editor(), u" K"_s);
        // The pause for the new text runs out while the first save is still unanswered. The text
        // is not lost: it is pending again after the answer and needs another 600 ms on the clock.
        rig.clock->advance(600ms);
        QTRY_VERIFY(!rig.tab->isSavingProfile());

        QCOMPARE(rig.tab->nameText(), u"Ada K"_s);
        // The account holds what the service confirmed, "Ada", while the field already holds "Ada
        // K".
        QCOMPARE(rig.authViewModel->currentUser()->name, std::optional<QString>(u"Ada"_s));
        QVERIFY(rig.tab->hasPendingProfileSave());
        rig.clock->advance(600ms);
        QTRY_COMPARE(rig.saves().size(), 2);
        QCOMPARE(rig.saves().last().jsonBody().object().value(u"name"_s).toString(), u"Ada K"_s);
    }

    // Leaving the tab within the pause sends the edit at once instead of dropping it.
    void leavingTheTabSavesAPendingEditAtOnce()
    {
        AccountTabRig rig(ada());
        // Hiding a widget that was never shown sends no hide event, so the tab has to be on screen
        // before it can be left.
        rig.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.tab.get()));
        rig.tab->editAbout(u"Engineer"_s);
        QVERIFY(rig.tab->hasPendingProfileSave());

        rig.tab->hide();

        QVERIFY(!rig.tab->hasPendingProfileSave());
        QTRY_COMPARE(rig.saves().size(), 1);
        QCOMPARE(rig.saves().first().jsonBody().object().value(u"about"_s).toString(), u"Engineer"_s);
        // The original pause would end here. The count staying at 1 shows that the save on leaving
        // replaced the delayed one instead of adding to it.
        rig.clock->advance(600ms);
        QTest::qWait(50);
        QCOMPARE(rig.saves().size(), 1);
    }

    void aFailedSaveShowsTheErrorAlert()
    {
        AccountTabRig rig(ada());
        rig.auth.service.route("PATCH", u"/api/settings"_s)
            .respond(HttpResponse::of(422, R"({"message":"The name is taken."})", "application/json"));

        rig.tab->editName(u"Grace"_s);
        rig.clock->advance(600ms);

        QTRY_VERIFY(rig.alert().has_value());
        QCOMPARE(*rig.alert(), (std::pair { u"Error"_s, u"The name is taken."_s }));
        QVERIFY(!rig.tab->isSavingProfile());
        // After a refused save the typed name stays in the field for another try, while the
        // account keeps the old one.
        QCOMPARE(rig.tab->nameText(), u"Grace"_s);
        QCOMPARE(rig.authViewModel->currentUser()->name, std::optional<QString>(u"Ada Lovelace"_s));
    }

    // The password mode follows the shown user, a missing flag counting as set, and flips once a first
    // password has been set.
    void passwordModeFollowsTheShownUser_data()
    {
        QTest::addColumn<std::optional<bool>>("openedWith");
        QTest::addColumn<std::optional<bool>>("isPasswordSet");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("sheetAsksForCurrent");
        QTest::newRow("set") << std::optional<bool>(true) << std::optional<bool>(true) << u"Change"_s << true;
        QTest::newRow("missing") << std::optional<bool>() << std::optional<bool>() << u"Change"_s << true;
        // Opened with a password set while the signed-in account says there is none: the account
        // decides, so the button reads "Set" and the sheet asks for no current password.
        QTest::newRow("not set, opened while set")
            << std::optional<bool>(true) << std::optional<bool>(false) << u"Set"_s << false;
    }

    void passwordModeFollowsTheShownUser()
    {
        QFETCH(std::optional<bool>, openedWith);
        QFETCH(std::optional<bool>, isPasswordSet);
        QFETCH(QString, label);
        QFETCH(bool, sheetAsksForCurrent);
        AccountTabRig rig(ada(openedWith));
        // The signed-in record differs from the one the window was opened with.
        User shown = ada(isPasswordSet);
        // Done after the tab was built, so the button can only be right if the tab takes the flag
        // from the view model and not from the user it was opened with.
        rig.authViewModel->setCurrentUser(shown);
        QSignalSpy requested(rig.tab.get(), &SettingsAccountTab::changePasswordRequested);

        QCOMPARE(rig.tab->passwordButton()->text(), label);
        rig.tab->passwordButton()->click();
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().first().toBool(), sheetAsksForCurrent);

        // The call that reports a changed password to the tab. It marks the account as having one,
        // so each row ends at "Change", whatever it started from.
        rig.tab->handlePasswordChanged();

        QCOMPARE(rig.tab->passwordButton()->text(), u"Change"_s);
        QVERIFY(rig.tab->passwordSheetIsPasswordSet());
        QCOMPARE(rig.authViewModel->currentUser()->isPasswordSet, std::optional<bool>(true));
        QCOMPARE(*rig.alert(), (std::pair { u"Settings updated"_s, u"Your password has been changed."_s }));
    }

    void anEmailChangeShowsTheNewAddressAtOnce()
    {
        // Here a missing flag counts as no password, the opposite of the password button, which
        // treats it as set.
        AccountTabRig rig(ada(std::nullopt));
        QSignalSpy requested(rig.tab.get(), &SettingsAccountTab::changeEmailRequested);
        rig.tab->emailButton()->click();
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().at(0).toString(), u"ada@example.com"_s);
        // Only a flag that says so makes the e-mail sheet ask for the password.
        QCOMPARE(requested.first().at(1).toBool(), false);

        // The account takes the new address as verified at once, and the label and the alert
        // follow without waiting for a request.
        rig.tab->handleEmailChanged(u"ada@lovelace.org"_s);

        QCOMPARE(rig.tab->emailLabel()->text(), u"ada@lovelace.org"_s);
        QCOMPARE(rig.authViewModel->currentUser()->email, u"ada@lovelace.org"_s);
        QCOMPARE(rig.authViewModel->currentUser()->isEmailVerified, std::optional<bool>(true));
        QCOMPARE(*rig.alert(), (std::pair { u"Settings updated"_s, u"Your email has been changed."_s }));
    }

    void uploadsTheChosenPictureAsJPEGAndShowsIt()
    {
        AccountTabRig rig(ada());
        // The 200 ms delay keeps the upload running long enough to check the disabled button and
        // the ignored second choice.
        rig.auth.service.route("POST", u"/api/profile/profile_picture/"_s)
            .respond(HttpResponse::json(QJsonObject { { u"photo_url"_s, u"https://cdn.example.com/ada.jpg"_s } })
                         .withDelay(200ms));
        rig.chosenFile = rig.writePicture(u"ada.png"_s);

        rig.tab->profilePictureButton()->click();
        QVERIFY(rig.tab->isUploadingProfilePicture());
        QVERIFY(!rig.tab->profilePictureButton()->isEnabled());
        // Called directly because the button is disabled. While an upload runs, the chooser must
        // not open again, so its count stays at 1.
        rig.tab->chooseProfilePicture();
        QCOMPARE(rig.chooserCalls, 1);

        QTRY_VERIFY(!rig.tab->isUploadingProfilePicture());
        const QList<RecordedRequest> uploads = rig.uploads();
        QCOMPARE(uploads.size(), 1);
        const QByteArray body = uploads.first().body;
        // The file name is "profile_" and an upper-case UUID: 8 hex digits, three groups of 4 and
        // one of 12, joined by hyphens, then ".jpg".
        static const QRegularExpression part(
            u"Content-Disposition: form-data; name=\"image\"; "
            "filename=\"profile_[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n"_s);
        // The body contains binary JPEG data. Latin-1 maps each byte to one character, so the text
        // of the header can be matched without a decoding error.
        QVERIFY2(part.match(QString::fromLatin1(body)).hasMatch(), body.left(300).constData());
        // The picture lies between the first blank line, whose four bytes are skipped, and the
        // line break before the closing boundary. The search for the end starts from the back, as
        // the JPEG data might contain the same bytes.
        const qsizetype start = body.indexOf("\r\n\r\n") + 4;
        const qsizetype end = body.lastIndexOf("\r\n--");
        const QImage sent = QImage::fromData(body.mid(start, end - start), "JPEG");
        // The PNG went in at 120 by 90, so the conversion must keep the size.
        QCOMPARE(sent.size(), QSize(120, 90));

        QCOMPARE(
            rig.authViewModel->currentUser()->photoUrl, std::optional<QString>(u"https://cdn.example.com/ada.jpg"_s));
        QCOMPARE(rig.tab->profilePictureButton()->toolTip(), u"Change profile picture"_s);
        QVERIFY(rig.tab->profilePictureButton()->isEnabled());
        QCOMPARE(*rig.alert(), (std::pair { u"Settings updated"_s, u"Your profile picture has been updated."_s }));
    }

    // Two uploads of the same file send different names.
    void eachUploadHasAFreshName()
    {
        AccountTabRig rig(ada());
        rig.auth.service.route("POST", u"/api/profile/profile_picture/"_s)
            .respond(HttpResponse::json(QJsonObject { { u"photo_url"_s, u"https://cdn.example.com/ada.jpg"_s } }));
        const QString path = rig.writePicture(u"same.png"_s);

        // Takes the path directly, without the chooser. Each upload is waited for before the next
        // one starts, so the two do not overlap.
        rig.tab->startProfilePictureUpload(path);
        QTRY_VERIFY(!rig.tab->isUploadingProfilePicture());
        rig.tab->startProfilePictureUpload(path);
        QTRY_VERIFY(!rig.tab->isUploadingProfilePicture());

        QCOMPARE(rig.uploads().size(), 2);
        const auto fileName = [](const RecordedRequest &request) {
            const qsizetype at = request.body.indexOf("filename=\"");
            // Sixty bytes cover the whole name: 10 for the opening text, 8 for "profile_", 36 for
            // the UUID, 4 for ".jpg" and 1 for the closing quote make 59.
            return request.body.mid(at, 60);
        };
        QVERIFY(fileName(rig.uploads()[0]) != fileName(rig.uploads()[1]));
    }

    void pictureFailuresLeaveTheUserAsItWas_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("requests");
        // The file is rejected before a request is made, so the status in this row plays no part.
        QTest::newRow("not an image") << QByteArray("plain text") << 200 << u"Please choose a valid image file."_s << 0;
        QTest::newRow("service refuses") << QByteArray() << 413 << u"Request failed with status 413"_s << 1;
        QTest::newRow("answer without address") << QByteArray() << 200 << u"Failed to process server response."_s << 1;
    }

    void pictureFailuresLeaveTheUserAsItWas()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(int, requests);
        AccountTabRig rig(ada());
        // The answer names its address "url" instead of "photo_url", so even status 200 gives the
        // tab nothing to show. With 413 there is no message in the body, and the alert falls back
        // on the status.
        rig.auth.service.route("POST", u"/api/profile/profile_picture/"_s)
            .respond(HttpResponse::json(QJsonObject { { u"url"_s, u"https://cdn.example.com/x.jpg"_s } }, status));
        QString path = rig.writePicture(u"ok.png"_s);
        // Rows without content use the real picture, so that their failure comes from the service
        // and not from the file.
        if (!content.isEmpty()) {
            path = rig.auth.folder.filePath(u"fake.png"_s);
            // Local to this block, so the file is closed and its content written out before the
            // upload reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const std::optional<User> before = rig.authViewModel->currentUser();

        rig.tab->startProfilePictureUpload(path);

        QTRY_VERIFY(!rig.tab->isUploadingProfilePicture());
        QCOMPARE(*rig.alert(), (std::pair { u"Error"_s, message }));
        QCOMPARE(rig.uploads().size(), requests);
        QCOMPARE(rig.authViewModel->currentUser(), before);
        QVERIFY(rig.tab->profilePictureButton()->isEnabled());
    }

    // A cancelled file chooser changes nothing.
    void aCancelledChooserStartsNothing()
    {
        AccountTabRig rig(ada());

        // No file was set on the rig, so the chooser returns no value.
        rig.tab->profilePictureButton()->click();

        QCOMPARE(rig.chooserCalls, 1);
        QVERIFY(!rig.tab->isUploadingProfilePicture());
        QCOMPARE(rig.tab->currentAlert(), nullptr);
    }

    void rendersTheTab_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<bool>("uploading");
        QTest::newRow("light") << Appearance::light << false;
        QTest::newRow("dark") << Appearance::dark << false;
        QTest::newRow("light, blank name, uploading") << Appearance::light << true;
        QTest::newRow("dark, blank name, uploading") << Appearance::dark << true;
    }

    void rendersTheTab()
    {
        QFETCH(Appearance, appearance);
        QFETCH(bool, uploading);
        AccountTabRig rig(ada(false));
        if (uploading) {
            // Five seconds outlast the rendering, so the image shows the upload in progress. The
            // empty name adds the error label to the same picture.
            rig.auth.service.route("POST", u"/api/profile/profile_picture/"_s)
                .respond(HttpResponse::json(QJsonObject { { u"photo_url"_s, u"https://cdn.example.com/a.jpg"_s } })
                             .withDelay(5000ms));
            rig.tab->editName(QString());
            rig.tab->startProfilePictureUpload(rig.writePicture(u"pending.png"_s));
        }
        // The window's content column, as the settings frame gives it.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(32, 28, 32, 28);
        rig.tab->setParent(&window);
        // The window becomes the tab's parent, although the rig still owns the tab through its
        // unique_ptr.
        layout->addWidget(rig.tab.get());

        const QImage image = renderScreen(
            window, appearance, uploading ? u"settings-account-uploading"_s : u"settings-account"_s, QSize(640, 560));
        // The window is declared after the rig and is destroyed first, and it would delete the tab
        // as its child. The rig would then delete it a second time, so the tab is detached before
        // any check can return early.
        rig.tab->setParent(nullptr);

        QVERIFY(!image.isNull());
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // The area is the content column inside the margins: 640 less 32 on each side gives 576,
        // starting at 32, 28.
        QVERIFY2(drawnShare(image, background, QRect(32, 28, 576, 480)) > 0.03, "the account tab rendered blank");
    }

    void rendersTheErrorAlert_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersTheErrorAlert()
    {
        QFETCH(Appearance, appearance);
        AccountTabRig rig(ada());
        rig.auth.service.route("PATCH", u"/api/settings"_s)
            .respond(HttpResponse::of(
                422, R"({"message":"The name may not be longer than 64 characters."})", "application/json"));
        rig.tab->setPalette(paletteFor(appearance));
        rig.tab->editName(u"Grace"_s);
        rig.clock->advance(600ms);
        QTRY_VERIFY(rig.tab->currentAlert() != nullptr);

        // A dialog is a window of its own and by default does not take over the palette set on its
        // parent widget, so the alert gets it directly.
        rig.tab->currentAlert()->setPalette(paletteFor(appearance));
        const QImage image = renderPanel(*rig.tab->currentAlert(), appearance, u"settings-account-error-alert"_s);

        QVERIFY(!image.isNull());
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // Checked over the whole image, as the alert is rendered by itself without the margins of
        // a surrounding window.
        QVERIFY2(drawnShare(image, background, image.rect()) > 0.01, "the alert rendered blank");
    }
};

KESTRELUNE_TEST_CLASS(SettingsAccountTabTest)
#include "SettingsAccountTabTest.moc"
