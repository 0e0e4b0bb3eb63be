/*
 * Checks the General settings tab from the control down to the request: choices pass through the
 * real repository and REST client to a fake service, and the tests compare the recorded bodies,
 * the signed-in user, the defaults and what the tab shows. Names are saved after a pause measured
 * on a hand-moved clock, so those tests advance the time and then wait for the event loop.
 * Microphone tests start a private sound server and are skipped where its services are missing. A
 * second class works the names field with keys sent through the X server.
 */
#include "ui/settings/general/SettingsGeneralTab.h"
#include "accounts/AuthViewModel.h"
#include "foundation/AppInfo.h"
#include "foundation/DefaultsKeys.h"
#include "meetings/CallSensorViewModel.h"
#include "platform/audio/PulseContext.h"
#include "recording/MicrophoneLevelMonitor.h"
#include "recording/MicrophoneSettingsStore.h"
#include "settings/service/SettingsRepository.h"
#include "settings/service/SettingsService.h"
#include "support/AccountsTestHarness.h"
#include "support/KeyboardTyping.h"
#include "support/ManualClock.h"
#include "support/PrivatePulseServer.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/AuthTextField.h"
#include "ui/settings/SettingsComponents.h"
#include "ui/settings/general/SettingsGeneralViews.h"
#include "ui/settings/general/SettingsLanguagePickerSheet.h"
#include "ui/settings/general/SettingsMicrophonePickerSheet.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Shared by the scripted route and the lookup of recorded requests, so both sides stay on the same
// path.
const QString settingsPath = u"/api/settings"_s;

// Builds the signed-in user. A nullopt name or language stands for a value the account lacks; the
// remaining settings are fixed, and body() expects to find them in a save.
User grace(std::optional<QString> name = u"Grace Hopper"_s, std::optional<QString> language = u"de"_s)
{
    User user;
    user.id = 9;
    user.name = std::move(name);
    user.email = u"grace@example.com"_s;
    // Aggregate initialisation fills the fields by position, so a change in their order has to be
    // followed here. The second value is the punctuation flag that body() expects as false.
    user.settings = UserSettings { std::move(language), false, QStringList { u"COBOL"_s }, u"Admiral"_s, {} };
    return user;
}

// The account as the service keeps it after a PATCH "/settings": the values sent.
HttpResponse savedAccount(const RecordedRequest &request)
{
    // Echoes the request, so after a save the account holds what the tab sent. A key missing from
    // the request is missing from the answer too, since QJsonObject drops undefined values. The id
    // and address are fixed to those of grace().
    const QJsonObject sent = request.jsonBody().object();
    return HttpResponse::json(QJsonObject { { u"id"_s, 9 }, { u"email"_s, u"grace@example.com"_s },
        { u"name"_s, sent.value(u"name"_s) },
        { u"settings"_s,
            QJsonObject { { u"language"_s, sent.value(u"language"_s) },
                { u"fix_punctuation"_s, sent.value(u"fix_punctuation"_s) },
                { u"remember_words"_s, sent.value(u"remember_words"_s) }, { u"about"_s, sent.value(u"about"_s) } } } });
}

// The General tab over the real settings service and REST client, a signed-in user, a hand-moved
// clock, the defaults of a temporary folder and an autostart folder of its own. Without a sound
// server of the test's, the tab's points at none.
class GeneralTabRig {
public:
    // The route, the signed-in user and the stores are all in place before the tab is built,
    // because the tab is created last from the finished dependencies.
    explicit GeneralTabRig(const User &user, std::shared_ptr<PulseContext> pulse = nullptr,
        CallSensorViewModel *callSensor = nullptr, RecordingViewModel *recording = nullptr)
    {
        auth.service.route("PATCH", settingsPath).respondWith(&savedAccount);
        authViewModel = auth.makeViewModel();
        authViewModel->setCurrentUser(user);
        repository = std::make_shared<SettingsRepository>(std::make_shared<SettingsService>(
            auth.apiClient, AppInfo::main().string(appinfokey::firstPasswordPlaceholder).value_or(QString())));
        // The last argument is the identifier the store holds once auto-detection has been chosen,
        // as the microphone test expects after a click on that card.
        microphones = std::make_shared<MicrophoneSettingsStore>(
            auth.defaults, u"mac_dictation_microphone_uid"_s, u"system_default"_s);
        // The autostart folder lies inside the temporary folder, so switching start at login
        // leaves the login items of the person running the tests alone.
        loginItems
            = std::make_shared<LoginItemService>(auth.folder.filePath(u"config/autostart"_s), u"/usr/bin/kestrelune"_s);
        SettingsGeneralTab::Dependencies dependencies;
        dependencies.user = user;
        dependencies.authViewModel = authViewModel.get();
        dependencies.settingsRepository = repository;
        dependencies.userDefaults = auth.defaults;
        dependencies.microphoneSettingsStore = microphones;
        // Without a context from the test, the address names a socket that is not there, which
        // keeps the machine's own sound server out of the result.
        dependencies.pulseContext = pulse ? std::move(pulse) : PulseContext::create(u"unix:/nonexistent/native"_s);
        dependencies.loginItemService = loginItems;
        // The rig keeps the same clock object, so advancing it in a test moves the tab's pause.
        dependencies.clock = clock;
        dependencies.callSensorViewModel = callSensor;
        dependencies.recordingViewModel = recording;
        tab = std::make_unique<SettingsGeneralTab>(std::move(dependencies));
    }

    // Returns the parsed bodies instead of the raw requests, so a test can compare the number of
    // saves and their contents together.
    [[nodiscard]] QList<QJsonObject> saves() const
    {
        QList<QJsonObject> bodies;
        for (const RecordedRequest &request : auth.requestsTo(settingsPath)) {
            bodies.append(request.jsonBody().object());
        }
        return bodies;
    }

    // Replaces the immediate answer with the same echo, sent later. The delay is captured by value
    // because the handler runs after this function has returned.
    void answerSavesAfter(std::chrono::milliseconds delay)
    {
        auth.service.route("PATCH", settingsPath).respondWith([delay](const RecordedRequest &request) {
            return savedAccount(request).withDelay(delay);
        });
    }

    // Selects the old text first, so the keys replace it: typing COBOL over "COBOL, Fortran"
    // leaves COBOL and does not append to it.
    void typeNames(const QString &text)
    {
        auto *editor = rememberedNamesEditor();
        editor->setFocus();
        editor->selectAll();
        QTest::keyClicks(editor, text);
    }

    [[nodiscard]] QPlainTextEdit *rememberedNamesEditor() const
    {
        // The field hands out its editor as a more general type; for another kind of editor the
        // cast would give null, which the callers do not expect.
        return qobject_cast<QPlainTextEdit *>(tab->rememberedNamesField()->editor());
    }

    // nullopt stands for "no alert", so a test can wait for has_value() and read the text
    // afterwards.
    [[nodiscard]] std::optional<QString> alertText() const
    {
        if (tab->currentAlert() == nullptr) {
            return std::nullopt;
        }
        return tab->currentAlert()->text();
    }

    // Takes the name from the same table the picker uses. A code the table lacks keeps its code
    // and gets a default-constructed name.
    [[nodiscard]] SettingsLanguage language(const QString &code) const
    {
        return { code, SettingsLanguage::namesByCode().value(code) };
    }

    // Declared first and so destroyed last, because the view model and the tab work with its
    // client, defaults and folder.
    AuthHarness auth;
    std::unique_ptr<AuthViewModel> authViewModel;
    std::shared_ptr<SettingsRepository> repository;
    std::shared_ptr<MicrophoneSettingsStore> microphones;
    std::shared_ptr<LoginItemService> loginItems;
    // Created by its initialiser, before the constructor body runs, so it is ready when the
    // dependencies are filled in.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Declared last and so destroyed first: the tab was given a plain pointer to the view model,
    // and it still sends a pending save when it is destroyed.
    std::unique_ptr<SettingsGeneralTab> tab;
};

// The complete body expected from a save. The flag and "Admiral" come from grace(), so a save that
// left out settings the user had not touched would fail the comparison.
QJsonObject body(const QString &name, const QStringList &words, const QString &language)
{
    return { { u"name"_s, name }, { u"fix_punctuation"_s, false },
        { u"remember_words"_s, QJsonArray::fromStringList(words) }, { u"language"_s, language },
        { u"about"_s, u"Admiral"_s } };
}

// Turns the cards into strings, with a tick for the selected one and a sign for a warning, so that
// order, selection and warnings are checked in one comparison.
QStringList cardTitles(const SettingsMicrophonePickerSheet &sheet)
{
    QStringList titles;
    for (const SettingsMicrophoneOptionCard *card : sheet.cards()) {
        titles.append(card->model().title + (card->model().isSelected ? u" ✓"_s : QString())
            + (card->model().showsWarning ? u" ⚠"_s : QString()));
    }
    return titles;
}

} // namespace

// Works the tab through its methods, clicks and widget key events. Each test builds its own rig,
// so no account, defaults or clock time carries over to the next.
class SettingsGeneralTabTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choosingALanguageSendsItWithTheStoredSettings_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("French") << u"fr"_s << u"French"_s;
        // Automatic detection is a choice like the others and goes out as an empty string, not as
        // a missing key.
        QTest::newRow("automatic detection is the empty code") << QString() << u"Detect language"_s;
    }

    void choosingALanguageSendsItWithTheStoredSettings()
    {
        QFETCH(QString, code);
        QFETCH(QString, shown);
        GeneralTabRig rig(grace());
        QCOMPARE(rig.tab->currentLanguageName(), u"German"_s);
        rig.tab->openLanguagePicker();
        QVERIFY(rig.tab->languagePicker() != nullptr);

        rig.tab->selectLanguage(rig.language(code));

        // Choosing starts the save and returns. The picker must be closed and the row disabled by
        // then, before the event loop has run, so that no second choice can follow.
        QVERIFY(rig.tab->isSavingLanguage());
        QVERIFY(!rig.tab->isShowingLanguagePicker());
        QVERIFY(!rig.tab->languageRow()->isEnabled());
        QTRY_VERIFY(!rig.tab->isSavingLanguage());
        // Exactly one request, carrying the new code along with the stored name and words; a
        // language change must not lose the other settings.
        QCOMPARE(rig.saves(), (QList<QJsonObject> { body(u"Grace Hopper"_s, { u"COBOL"_s }, code) }));
        QCOMPARE(rig.tab->currentLanguageName(), shown);
        // The signed-in user must change as well, since later saves are put together from it.
        QCOMPARE(rig.authViewModel->currentUser()->settings->language, std::optional(code));
        QVERIFY(rig.tab->languageRow()->isEnabled());

        // The picker opens afresh, with the new language marked.
        rig.tab->openLanguagePicker();
        // Collected into a list, so that no mark or two marks would fail just as a wrong one does.
        QList<QString> marked;
        for (const SettingsLanguageRow *row : rig.tab->languagePicker()->rows()) {
            if (row->isCurrent()) {
                marked.append(row->language().name);
            }
        }
        QCOMPARE(marked, QList<QString> { shown });
    }

    void theCurrentLanguageClosesThePickerWithoutARequest()
    {
        GeneralTabRig rig(grace());
        rig.tab->openLanguagePicker();
        // Leaves a search text behind, which has to be gone when the picker is opened again below.
        rig.tab->setLanguageSearchText(u"ger"_s);
        rig.tab->selectLanguage(rig.language(u"de"_s));
        QVERIFY(!rig.tab->isShowingLanguagePicker());
        // Gives a request started by mistake time to arrive before the list is checked.
        QTest::qWait(50);
        QVERIFY(rig.saves().isEmpty());
        rig.tab->openLanguagePicker();
        QCOMPARE(rig.tab->languageSearchText(), QString());
    }

    void thePickerSearchesAndClosesOnEscape()
    {
        GeneralTabRig rig(grace(u"Grace"_s, u"tlh"_s));
        // The stored code has no entry in the table, so the tab names automatic detection instead
        // of showing a raw code.
        QCOMPARE(rig.tab->currentLanguageName(), u"Detect language"_s);
        rig.tab->openLanguagePicker();
        SettingsLanguagePickerSheet *picker = rig.tab->languagePicker();
        // Counts the unfiltered list, so adding or removing a language changes this number.
        QCOMPARE(picker->rows().size(), 60);
        // A code the table lacks marks no row.
        QVERIFY(std::ranges::none_of(picker->rows(), &SettingsLanguageRow::isCurrent));

        QTest::keyClicks(picker->searchField()->editor(), u"fren"_s);
        QTRY_COMPARE(picker->rows().size(), 1);
        QCOMPARE(picker->rows().first()->language().code, u"fr"_s);
        // The keys are added to the search already there, making "frenchx", which matches no
        // language.
        QTest::keyClicks(picker->searchField()->editor(), u"chx"_s);
        QTRY_COMPARE(picker->rows().size(), 0);

        QTest::keyClick(picker, Qt::Key_Escape);
        QVERIFY(!rig.tab->isShowingLanguagePicker());
        // The sheet is removed through the event loop, later than the flag changes, so its end is
        // waited for. The local picker pointer must not be used past this point.
        QTRY_VERIFY(rig.tab->languagePicker() == nullptr);
        QVERIFY(rig.saves().isEmpty());
    }

    void aFailedLanguageSaveShowsTheErrorAndKeepsTheLanguage()
    {
        GeneralTabRig rig(grace());
        // Replaces the echo with a refusal, whose message is expected in the alert word for word.
        rig.auth.service.route("PATCH", settingsPath)
            .respond(HttpResponse::of(422, R"({"message":"Unsupported language."})", "application/json"));
        rig.tab->selectLanguage(rig.language(u"fr"_s));
        // Clicks while the save runs are ignored.
        rig.tab->selectLanguage(rig.language(u"es"_s));
        QTRY_VERIFY(rig.alertText().has_value());
        QCOMPARE(rig.tab->currentAlert()->windowTitle(), u"Error"_s);
        QCOMPARE(*rig.alertText(), u"Unsupported language."_s);
        // Two choices but one request: the second was dropped, not queued until the first had
        // ended.
        QCOMPARE(rig.saves().size(), 1);
        QVERIFY(!rig.tab->isSavingLanguage());
        QVERIFY(!rig.tab->isShowingLanguagePicker());
        // The tab must not run ahead of the service: the shown language changes after a successful
        // answer, and this one was a refusal.
        QCOMPARE(rig.tab->currentLanguageName(), u"German"_s);
    }

    // Every edit restarts the pause; the names go out once, 0.6 s after the last one, and the field
    // then shows what the service stored.
    void savesTheNamesOncePointSixSecondsAfterTheLastEdit()
    {
        GeneralTabRig rig(grace());
        QCOMPARE(rig.tab->rememberedNamesText(), u"COBOL"_s);
        for (const QString &text : { u" Kairo ,, Lumena"_s, u" Kairo ,, Lumena ,  "_s }) {
            rig.tab->editRememberedNames(text);
            // After the second edit 800 ms have passed in total but just 400 ms since that edit. A
            // pause that was not restarted would have ended at 600 ms.
            rig.clock->advance(400ms);
            QVERIFY(rig.tab->hasPendingRememberedNamesSave());
        }
        // Lets the event loop run, so a save sent too early would be on record by the next line.
        QTest::qWait(20);
        QVERIFY(rig.saves().isEmpty());

        // 400 ms and 200 ms make the 600 ms since the last edit that complete the pause.
        rig.clock->advance(200ms);

        QTRY_COMPARE(rig.saves().size(), 1);
        // The text is split at commas, the parts are trimmed and empty ones dropped, so " Kairo ,,
        // Lumena ,  " becomes two names.
        QCOMPARE(rig.saves().first(), body(u"Grace Hopper"_s, { u"Kairo"_s, u"Lumena"_s }, u"de"_s));
        QTRY_VERIFY(!rig.tab->isSavingRememberedNames());
        QCOMPARE(rig.tab->rememberedNamesText(), u"Kairo, Lumena"_s);
        // Checks the visible editor apart from the tab's own text, as the tidied list has to reach
        // both.
        QCOMPARE(rig.rememberedNamesEditor()->toPlainText(), u"Kairo, Lumena"_s);
        QCOMPARE(rig.authViewModel->currentUser()->settings->rememberWords,
            std::optional(QStringList { u"Kairo"_s, u"Lumena"_s }));
        QVERIFY(!rig.tab->hasPendingRememberedNamesSave());
    }

    void typingAndRestoringTheNamesSendsNothing()
    {
        GeneralTabRig rig(grace());
        rig.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.tab.get()));
        rig.typeNames(u"COBOL, Fortran"_s);
        QVERIFY(rig.tab->hasPendingRememberedNamesSave());
        rig.typeNames(u"COBOL"_s);
        // The text equals the stored names again, so the pending save is withdrawn, not sent
        // without a change.
        QVERIFY(!rig.tab->hasPendingRememberedNamesSave());
        rig.clock->advance(2s);
        // Hiding the tab sends a pending save at once; doing so here shows that none was left
        // behind.
        rig.tab->hide();
        rig.tab->show();
        rig.clock->advance(2s);
        QTest::qWait(50);
        QVERIFY(rig.saves().isEmpty());
    }

    // Names typed just before the tab goes (another tab chosen, the window closed) are sent at once
    // rather than dropped with the pause.
    void leavingTheTabWithinThePauseSavesAtOnce_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("hidden") << false;
        QTest::newRow("closed with the window") << true;
    }

    void leavingTheTabWithinThePauseSavesAtOnce()
    {
        QFETCH(bool, destroyed);
        GeneralTabRig rig(grace());
        rig.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.tab.get()));
        rig.typeNames(u"Kairo"_s);
        // Just 100 ms of the 600 ms pause have passed, so the request seen below cannot come from
        // the pause running out.
        rig.clock->advance(100ms);
        if (destroyed) {
            // The save has to outlive the tab: both the request and the update of the signed-in
            // user are expected after it is gone.
            rig.tab.reset();
        } else {
            rig.tab->hide();
            QVERIFY(!rig.tab->hasPendingRememberedNamesSave());
        }

        QTRY_COMPARE(rig.saves().size(), 1);
        QCOMPARE(rig.saves().first(), body(u"Grace Hopper"_s, { u"Kairo"_s }, u"de"_s));
        // The request is recorded before its answer has been handled, so the user's words are
        // waited for separately.
        QTRY_COMPARE(
            rig.authViewModel->currentUser()->settings->rememberWords, std::optional(QStringList { u"Kairo"_s }));
        // Goes well past the pause, to show that the edit already sent on leaving is not sent a
        // second time.
        rig.clock->advance(2s);
        QTest::qWait(30);
        QCOMPARE(rig.saves().size(), 1);
    }

    // An edit made while a save is on its way goes out 0.6 s after that save has succeeded.
    void anEditDuringASaveIsSentAfterIt()
    {
        GeneralTabRig rig(grace());
        // The answer takes 200 ms of real time, while the pause follows the hand-moved clock; that
        // leaves room to edit during the save.
        rig.answerSavesAfter(200ms);
        rig.tab->editRememberedNames(u"Kairo"_s);
        rig.clock->advance(600ms);
        QTRY_COMPARE(rig.saves().size(), 1);
        QVERIFY(rig.tab->isSavingRememberedNames());
        rig.tab->editRememberedNames(u"Kairo, Lumena"_s);
        // The second edit's pause runs out while the first save is still under way; it must not
        // start a request beside it.
        rig.clock->advance(600ms);
        QTRY_VERIFY(!rig.tab->isSavingRememberedNames());
        QCOMPARE(rig.saves().size(), 1);
        // The newer text stays in the field; it was not what was sent.
        QCOMPARE(rig.tab->rememberedNamesText(), u"Kairo, Lumena"_s);

        // The end of the first save began a new pause, so a further 600 ms are needed before the
        // newer text goes out.
        rig.clock->advance(600ms);

        QTRY_COMPARE(rig.saves().size(), 2);
        QCOMPARE(rig.saves().at(1).value(u"remember_words"_s).toArray(), (QJsonArray { u"Kairo"_s, u"Lumena"_s }));
        QTRY_VERIFY(!rig.tab->isSavingRememberedNames());
        // With the second save done, nothing differs from the stored names any more and no third
        // request may follow.
        rig.clock->advance(2s);
        QTest::qWait(50);
        QCOMPARE(rig.saves().size(), 2);
    }

    // The name sent back is the stored one: the e-mail address the screens show for a user without
    // a name must not become the name.
    void sendsTheStoredNameNeverTheEmail_data()
    {
        QTest::addColumn<std::optional<QString>>("storedName");
        QTest::addColumn<QString>("sentName");
        QTest::newRow("no name") << std::optional<QString>() << QString();
        // The two blanks go back as they are: the name is not trimmed, nor replaced because it
        // looks empty.
        QTest::newRow("blank name") << std::optional<QString>(u"  "_s) << u"  "_s;
    }

    void sendsTheStoredNameNeverTheEmail()
    {
        QFETCH(std::optional<QString>, storedName);
        QFETCH(QString, sentName);
        GeneralTabRig rig(grace(storedName));
        rig.tab->selectLanguage(rig.language(u"fr"_s));
        QTRY_COMPARE(rig.saves().size(), 1);
        // toString() gives an empty string for null and for a missing key alike, so the first row
        // excludes the address without fixing how an absent name is written.
        QCOMPARE(rig.saves().first().value(u"name"_s).toString(), sentName);
    }

    // A user on automatic detection (no language stored) keeps it when the names are saved.
    void aNamesSaveKeepsAutomaticDetection()
    {
        GeneralTabRig rig(grace(u"Grace"_s, std::nullopt));
        QCOMPARE(rig.tab->currentLanguageName(), u"Detect language"_s);
        rig.tab->editRememberedNames(u"Kairo"_s);
        rig.clock->advance(600ms);
        QTRY_COMPARE(rig.saves().size(), 1);
        // Compared as a JSON value, so that null or a missing key would fail; the missing language
        // has to go out as an empty string.
        QCOMPARE(rig.saves().first().value(u"language"_s), QJsonValue(QString()));
        QTRY_VERIFY(!rig.tab->isSavingRememberedNames());
        QCOMPARE(rig.tab->currentLanguageName(), u"Detect language"_s);
    }

    // A names save that starts while a language save is on its way waits for it and carries the new
    // language, so the answer that comes last does not put the old language back.
    void languageAndNamesSavesDoNotOverwriteEachOther()
    {
        GeneralTabRig rig(grace());
        rig.answerSavesAfter(300ms);
        rig.tab->selectLanguage(rig.language(u"fr"_s));
        rig.tab->editRememberedNames(u"Kairo"_s);
        // The pause for the names ends while the language answer is still outstanding. The names
        // save counts as running from here on, even though it first has to wait.
        rig.clock->advance(600ms);
        QVERIFY(rig.tab->isSavingRememberedNames());

        QTRY_COMPARE(rig.saves().size(), 2);
        QTRY_VERIFY(!rig.tab->isSavingRememberedNames());
        // The first body pairs the new language with the old words. The second must pair the new
        // words with fr; built from the user as signed in, it would say de.
        QCOMPARE(rig.saves().at(0), body(u"Grace Hopper"_s, { u"COBOL"_s }, u"fr"_s));
        QCOMPARE(rig.saves().at(1), body(u"Grace Hopper"_s, { u"Kairo"_s }, u"fr"_s));
        // Reads the account after both answers, where either change would be lost if one had
        // overwritten the other.
        const UserSettings stored = *rig.authViewModel->currentUser()->settings;
        QCOMPARE(stored.language, std::optional(u"fr"_s));
        QCOMPARE(stored.rememberWords, std::optional(QStringList { u"Kairo"_s }));
        QCOMPARE(rig.tab->currentLanguageName(), u"French"_s);
    }

    void aFailedNamesSaveKeepsTheTextAndReportsIt()
    {
        GeneralTabRig rig(grace());
        rig.auth.service.route("PATCH", settingsPath)
            .respond(HttpResponse::of(422, R"({"message":"Too many names."})", "application/json"));
        rig.tab->editRememberedNames(u"Kairo"_s);
        rig.clock->advance(600ms);
        QTRY_VERIFY(rig.alertText().has_value());
        QCOMPARE(*rig.alertText(), u"Too many names."_s);
        QVERIFY(!rig.tab->isSavingRememberedNames());
        // The typed name stays in the field for another try, while the signed-in user keeps the
        // words the service last accepted.
        QCOMPARE(rig.tab->rememberedNamesText(), u"Kairo"_s);
        QCOMPARE(rig.authViewModel->currentUser()->settings->rememberWords, std::optional(QStringList { u"COBOL"_s }));
        // Moves past several pauses: a refused save is not repeated by itself.
        rig.clock->advance(2s);
        QTest::qWait(30);
        QCOMPARE(rig.saves().size(), 1);
    }

    void startAtLoginWritesAndRemovesTheAutostartEntry()
    {
        GeneralTabRig rig(grace());
        QVERIFY(!rig.tab->startAtLogin());
        rig.tab->startAtLoginSwitch()->click();
        QVERIFY(rig.tab->startAtLogin());
        QVERIFY(rig.tab->startAtLoginSwitch()->isChecked());
        // The switch has to stand for the entry file itself, so the file is checked after both
        // clicks and not just the switch.
        QVERIFY(QFile::exists(rig.loginItems->entryFile()));

        rig.tab->startAtLoginSwitch()->click();
        QVERIFY(!rig.tab->startAtLogin());
        QVERIFY(!QFile::exists(rig.loginItems->entryFile()));
        QCOMPARE(rig.tab->currentAlert(), nullptr);
    }

    void aFailedLoginItemChangeShowsTheRealState()
    {
        GeneralTabRig rig(grace());
        // A plain file takes the place of the autostart folder, so the folder cannot be created
        // and writing the entry fails.
        QFile blocker(rig.auth.folder.filePath(u"config/autostart"_s));
        // The parent folder has to exist first, because opening a file for writing does not create
        // folders.
        QVERIFY(QDir().mkpath(rig.auth.folder.filePath(u"config"_s)));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        rig.tab->startAtLoginSwitch()->click();

        QVERIFY(!rig.tab->startAtLogin());
        // A click asks for "on", so after the failure the switch has to show "off" again to agree
        // with the disk.
        QVERIFY(!rig.tab->startAtLoginSwitch()->isChecked());
        QVERIFY(rig.alertText().has_value());
        // Looks for the folder's name instead of a whole sentence, leaving the rest of the wording
        // open.
        QVERIFY2(rig.alertText()->contains(u"autostart"_s), qPrintable(*rig.alertText()));
    }

    void themeCardsMarkAndStoreTheChoice()
    {
        GeneralTabRig rig(grace());
        // Written after the tab was built, so the cards must follow the defaults as they stand. A
        // value that matches no card marks the automatic one.
        rig.auth.defaults->set(defaultskey::appTheme, u"sepia"_s);
        QVERIFY(rig.tab->themeCard(GeneralThemeOption::automatic)->isSelected());
        QVERIFY(!rig.tab->themeCard(GeneralThemeOption::dark)->isSelected());
        // Showing the fallback must not write it: the stored value stays until the user picks a
        // card.
        QCOMPARE(rig.auth.defaults->get(defaultskey::appTheme), std::optional(u"sepia"_s));

        rig.tab->themeCard(GeneralThemeOption::dark)->click();

        QCOMPARE(rig.auth.defaults->get(defaultskey::appTheme), std::optional(u"dark"_s));
        QVERIFY(rig.tab->themeCard(GeneralThemeOption::dark)->isSelected());
        QVERIFY(!rig.tab->themeCard(GeneralThemeOption::automatic)->isSelected());
    }

    void theMeetingSwitchIsTheDetectorsSetting()
    {
        CallSensorV2::Dependencies sensor;
        // An empty process list and an interval of an hour leave the detector with nothing to
        // report during the test.
        sensor.fetchAudioProcesses = [] { return std::optional(QList<AudioProcessInfo>()); };
        sensor.interval = 1h;
        // Supplies the detector with defaults and a logger apart from the rig's, so the stored
        // flag is looked up in this harness further down.
        AuthHarness logs;
        CallSensorViewModel::Dependencies dependencies;
        dependencies.userDefaults = logs.defaults;
        dependencies.appLogger = logs.logger;
        dependencies.callSensor = std::make_unique<CallSensorV2>(std::move(sensor));
        CallSensorViewModel callSensor(std::move(dependencies));

        // Without a detector the switch has nothing to control and is disabled.
        GeneralTabRig withoutDetector(grace());
        QVERIFY(!withoutDetector.tab->autoDetectMeetingsSwitch()->isEnabled());

        // Built after callSensor and so destroyed before it, since the tab is given a plain
        // pointer to it.
        GeneralTabRig rig(grace(), nullptr, &callSensor);
        SettingsSwitch *toggle = rig.tab->autoDetectMeetingsSwitch();
        QVERIFY(toggle->isEnabled());
        QVERIFY(toggle->isChecked());
        toggle->click();
        QVERIFY(!callSensor.isAutoDetectMeetingsEnabled());
        QCOMPARE(logs.defaults->get(defaultskey::autoDetectMeetings), std::optional(false));
        // The other direction: a change made in the detector has to show on the switch without a
        // click.
        callSensor.setAutoDetectMeetingsEnabled(true);
        QVERIFY(toggle->isChecked());
    }

    // No window can be kept out of a screen share here: the switch must not claim the stored "on".
    void theScreenSharingSwitchIsOffAndSaysWhy()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        RecordingSessionFixture recording(bus);
        RecordingViewModel &controller = recording.makeController();
        // Turned on before the tab is built, so the switch is created while the stored preference
        // says "on".
        controller.setHideFromScreenShare(true);

        GeneralTabRig rig(grace(), nullptr, nullptr, &controller);
        SettingsSwitch *toggle = rig.tab->hideFromScreenShareSwitch();
        QVERIFY(!toggle->isChecked());
        QVERIFY(!toggle->isEnabled());
        QCOMPARE(toggle->toolTip(), u"Not available on Linux"_s);
        const auto *row = qobject_cast<SettingsScreenRow *>(toggle->parentWidget());
        QVERIFY(row != nullptr);
        QCOMPARE(
            row->subtitleLabel()->text(), u"Not available on Linux: apps that share your screen can see Kestrelune"_s);

        // A click on the disabled switch must leave it off and must not turn off the stored
        // preference either.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!toggle->isChecked());
        QVERIFY(controller.hideFromScreenShare());
        QCOMPARE(recording.defaults->get(defaultskey::hideFromScreenShare), std::optional(true));

        // A change of the preference elsewhere leaves the switch off all the same.
        controller.setHideFromScreenShare(false);
        // Set to off first, so that turning it on again is a real change for the tab to hear
        // about.
        controller.setHideFromScreenShare(true);
        QVERIFY(!toggle->isChecked());
    }

    void listsMicrophonesOfTheSoundServerAndStoresTheChoice()
    {
        // startServer() has already recorded the skip or the failure, so the test has nothing to
        // do but return.
        if (!startServer()) {
            return;
        }
        // The three sources differ in their bus, which decides their cards: pci becomes the
        // recommended built-in microphone, usb a plain card and bluetooth one with a warning.
        QVERIFY(m_server->loadPipeSource(u"builtin_mic"_s, m_server->folder() + u"/builtin.fifo"_s, 1,
            { { u"device.bus"_s, u"pci"_s }, { u"device.description"_s, u"Internal Microphone"_s } }));
        QVERIFY(m_server->loadPipeSource(u"usb_mic"_s, m_server->folder() + u"/usb.fifo"_s, 1,
            { { u"device.bus"_s, u"usb"_s }, { u"device.description"_s, u"USB Audio"_s } }));
        QVERIFY(m_server->loadPipeSource(u"bt_mic"_s, m_server->folder() + u"/bt.fifo"_s, 1,
            { { u"device.bus"_s, u"bluetooth"_s }, { u"device.description"_s, u"WH-1000XM4"_s } }));
        // The USB source becomes the server's default, so that auto-detection names another device
        // than the recommended one.
        QVERIFY(m_server->setDefaultSource(u"usb_mic"_s));
        GeneralTabRig rig(grace(), m_context);
        rig.tab->generalTabDidAppear();
        QCOMPARE(rig.tab->microphoneSubtitleLabel()->text(), u"Built-in mic (recommended)"_s);

        rig.tab->changeMicrophoneButton()->click();

        SettingsMicrophonePickerSheet *sheet = rig.tab->microphonePicker();
        QVERIFY(sheet != nullptr);
        QVERIFY(rig.tab->isObservingMicrophoneDevices());
        // The built-in microphone comes first, auto-detection second and the other devices after
        // them. Nothing has been stored yet, so the recommended card carries the tick.
        QCOMPARE(cardTitles(*sheet),
            (QStringList {
                u"Built-in mic (recommended) ✓"_s, u"Auto-detect (USB Audio)"_s, u"USB Audio"_s, u"WH-1000XM4 ⚠"_s }));
        QCOMPARE(sheet->cards().last()->model().subtitle,
            std::optional(u"WH-1000XM4 may be slow to start and have more errors in dictation. We recommend using the "
                          u"built-in microphone."_s));
        // Opening the sheet starts the level monitor on the selected microphone; connecting takes
        // turns of the event loop and is waited for.
        QTRY_COMPARE(rig.tab->microphoneLevelMonitor().currentUID(), std::optional(u"builtin_mic"_s));

        // Index 2 is the USB card, after the built-in one and auto-detection.
        sheet->cards().at(2)->click();

        QCOMPARE(rig.microphones->selectedDictationMicrophoneUID(), std::optional(u"usb_mic"_s));
        // The same sheet is still open: choosing a microphone does not close it, so the user can
        // watch the level of the new one.
        QCOMPARE(rig.tab->microphonePicker(), sheet);
        QTRY_COMPARE(cardTitles(*sheet).at(2), u"USB Audio ✓"_s);
        QCOMPARE(rig.tab->microphoneSubtitleLabel()->text(), u"USB Audio"_s);
        QTRY_COMPARE(rig.tab->microphoneLevelMonitor().currentUID(), std::optional(u"usb_mic"_s));

        sheet->autoDetectCard()->click();
        // Auto-detection is stored as its own identifier and not as usb_mic, so the choice can
        // follow a later change of the default.
        QCOMPARE(rig.microphones->selectedDictationMicrophoneUID(), std::optional(u"system_default"_s));
        QCOMPARE(rig.tab->microphoneSubtitleLabel()->text(), u"Auto-detect (USB Audio)"_s);
        QTRY_VERIFY(rig.tab->microphoneLevelMonitor().isMonitoring());
        // No device is named while the monitor runs, so it listens to whatever the server has as
        // its default.
        QCOMPARE(rig.tab->microphoneLevelMonitor().currentUID(), std::nullopt);

        // A device plugged in while the sheet shows appears in it.
        QVERIFY(m_server->loadPipeSource(u"new_mic"_s, m_server->folder() + u"/new.fifo"_s, 1,
            { { u"device.description"_s, u"Beta Interface"_s } }));
        // The four cards from before and the new one make 5.
        QTRY_COMPARE(rig.tab->microphonePicker()->cards().size(), 5);

        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(!rig.tab->isShowingDictationMicrophonePicker());
        // Closing must end both the watching of devices and the monitoring, or the microphone
        // would stay in use with no sheet open.
        QVERIFY(!rig.tab->isObservingMicrophoneDevices());
        QVERIFY(!rig.tab->microphoneLevelMonitor().isMonitoring());
        QCOMPARE(rig.tab->microphoneLevelMonitor().level(), 0.0);
    }

    void theMeterLightsBarsFromTheChosenMicrophone()
    {
        if (!startServer()) {
            return;
        }
        // The source reads from this pipe and the writer below feeds it, so the tone arrives as
        // microphone input.
        const QString fifo = m_server->folder() + u"/builtin.fifo"_s;
        QVERIFY(m_server->loadPipeSource(u"builtin_mic"_s, fifo, 1,
            { { u"device.bus"_s, u"pci"_s }, { u"device.description"_s, u"Internal Mic"_s } }));
        PipeToneWriter writer(fifo, 1);
        // A sine of amplitude 0.5 has an effective value of 0.5 / √2, about 0.354, and 20 ·
        // log10(0.354) is about -9 dB.
        QVERIFY(writer.start(0.5));
        GeneralTabRig rig(grace(), m_context);
        rig.tab->toggleDictationMicrophonePicker();
        SettingsMicrophonePickerSheet *sheet = rig.tab->microphonePicker();
        QVERIFY(sheet != nullptr);
        SettingsMicrophoneOptionCard *chosen = sheet->cards().first();
        QVERIFY(chosen->model().isSelected);
        QVERIFY(chosen->inputBars() != nullptr);
        // The built-in microphone is the selected one here, and the auto-detection card has no
        // meter beside it.
        QVERIFY(sheet->autoDetectCard()->inputBars() == nullptr);

        // A sine at half scale is about -9 dB: most bars light.
        QTRY_VERIFY_WITH_TIMEOUT(chosen->inputBars()->activeBarCount() >= 10, 10'000);
        // Silence must clear the bars completely; the long wait leaves time for sound still in the
        // buffers.
        writer.setAmplitude(0);
        QTRY_VERIFY_WITH_TIMEOUT(chosen->inputBars()->activeBarCount() == 0, 10'000);

        // The second call of the same method closes the sheet, which has to stop the monitor as
        // Escape does.
        rig.tab->toggleDictationMicrophonePicker();
        QVERIFY(!rig.tab->microphoneLevelMonitor().isMonitoring());
    }

    void withoutMicrophonesTheSheetSaysSo()
    {
        if (!startServer()) {
            return;
        }
        GeneralTabRig rig(grace(), m_context);
        rig.tab->generalTabDidAppear();
        // With no device to name, the label falls back to a general wording.
        QCOMPARE(rig.tab->microphoneSubtitleLabel()->text(), u"Auto-detect (System Default)"_s);
        rig.tab->toggleDictationMicrophonePicker();
        SettingsMicrophonePickerSheet *sheet = rig.tab->microphonePicker();
        QVERIFY(sheet->cards().isEmpty());
        // Auto-detection is not offered either when there is nothing to detect, so its accessor
        // gives null.
        QVERIFY(sheet->autoDetectCard() == nullptr);
        const QList<QWidget *> shown = sheet->findChildren<QWidget *>();
        // The notice is found by its accessible name among the sheet's children. The least height
        // makes sure it is given real space.
        QVERIFY(std::ranges::any_of(shown, [](const QWidget *widget) {
            return widget->accessibleName() == u"No microphones found" && widget->minimumHeight() >= 92;
        }));
        // Opening the sheet must not store a choice the user did not make.
        QVERIFY(!rig.microphones->selectedDictationMicrophoneUID());
    }

    void rendersTheTab_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersTheTab()
    {
        QFETCH(Appearance, appearance);
        GeneralTabRig rig(grace());
        rig.tab->setStartAtLogin(true);
        // The window's content column, as the settings frame gives it.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(40, 48, 40, 40);
        // The window becomes the tab's parent for the drawing, although the rig's unique_ptr still
        // owns the tab.
        rig.tab->setParent(&window);
        layout->addWidget(rig.tab.get());

        const QImage image = renderScreen(window, appearance, u"settings-general"_s, QSize(580, 720));
        // The window is destroyed before the rig and deletes its children, so a tab left inside it
        // would be deleted a second time by the rig.
        rig.tab->setParent(nullptr);

        QVERIFY(!image.isNull());
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // The rectangle is the content column: it starts at the margins 40 and 48 and is 580 - 40
        // - 40 = 500 wide. More than 5 % of it must differ from the background.
        QVERIFY2(drawnShare(image, background, QRect(40, 48, 500, 620)) > 0.05, "the General tab rendered blank");
    }

    void rendersTheSheets_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersTheSheets()
    {
        QFETCH(Appearance, appearance);
        if (!startServer()) {
            return;
        }
        QVERIFY(m_server->loadPipeSource(u"builtin_mic"_s, m_server->folder() + u"/builtin.fifo"_s, 1,
            { { u"device.bus"_s, u"pci"_s }, { u"device.description"_s, u"Internal Microphone"_s } }));
        QVERIFY(m_server->loadPipeSource(u"bt_mic"_s, m_server->folder() + u"/bt.fifo"_s, 1,
            { { u"device.bus"_s, u"bluetooth"_s }, { u"device.description"_s, u"AirPods Pro"_s } }));
        GeneralTabRig rig(grace(), m_context);
        rig.tab->setPalette(paletteFor(appearance));
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;

        rig.tab->openLanguagePicker();
        // The picker gets the palette itself as well as the tab, so its drawing does not depend on
        // taking it over from there.
        rig.tab->languagePicker()->setPalette(paletteFor(appearance));
        const QImage languages = renderPanel(*rig.tab->languagePicker(), appearance, u"settings-general-language"_s);
        QVERIFY2(drawnShare(languages, background, languages.rect()) > 0.03, "the language picker rendered blank");
        // Closed before the next sheet opens, so that each picture shows one picker by itself.
        rig.tab->closeLanguagePicker();

        rig.tab->toggleDictationMicrophonePicker();
        rig.tab->microphonePicker()->setPalette(paletteFor(appearance));
        // No tone is written into the pipe, so the level is set by hand to give the meter
        // something to draw.
        rig.tab->microphonePicker()->cards().first()->setLevel(0.6);
        const QImage microphones
            = renderPanel(*rig.tab->microphonePicker(), appearance, u"settings-general-microphone"_s);
        QVERIFY2(
            drawnShare(microphones, background, microphones.rect()) > 0.05, "the microphone picker rendered blank");
    }

    // Runs after every row, once the test's rig is gone. The context is released before the server
    // it is connected to.
    void cleanup()
    {
        m_context.reset();
        m_server.reset();
    }

private:
    // Starts the server and connects a context to it. On false a skip or a failure is already
    // recorded, but the calling test goes on running, so it has to return by itself.
    [[nodiscard]] bool startServer()
    {
        if (!pulseServicesAvailable()) {
            // The QSKIP and QFAIL macros return without a value, which a function returning bool
            // cannot do, so the functions behind them are called directly.
            QTest::qSkip("the test services' PulseAudio is not running (PULSE_SERVER unset)", __FILE__, __LINE__);
            return false;
        }
        m_server = std::make_unique<PrivatePulseServer>();
        if (!m_server->start()) {
            QTest::qFail(qPrintable(m_server->errorString()), __FILE__, __LINE__);
            return false;
        }
        // The address is asked for after a successful start, so the context is not pointed at a
        // server that is not running.
        m_context = PulseContext::create(m_server->address());
        return true;
    }

    // Declared before the context and therefore destroyed after it, the same order cleanup()
    // keeps.
    std::unique_ptr<PrivatePulseServer> m_server;
    std::shared_ptr<PulseContext> m_context;
};

KESTRELUNE_TEST_CLASS(SettingsGeneralTabTest)

// The names field worked with the display's keyboard, as a person types into it: the keys go through
// the X server to the window that has its focus, so the class runs on a display of its own.
class SettingsGeneralTabKeyboardTest : public QObject {
    Q_OBJECT

private:
    // The tab in an active window, the names field focused by a click with its text selected.
    [[nodiscard]] static bool focusNames(GeneralTabRig &rig)
    {
        rig.tab->show();
        if (!QTest::qWaitForWindowExposed(rig.tab.get())) {
            return false;
        }
        // Being exposed is not enough: keys from the X server go to the window with the focus, so
        // the tab's window has to become active too.
        rig.tab->activateWindow();
        if (!QTest::qWaitForWindowActive(rig.tab.get())) {
            return false;
        }
        QPlainTextEdit *editor = rig.rememberedNamesEditor();
        editor->setFocus(Qt::MouseFocusReason);
        editor->selectAll();
        // Returned so that the callers can stop early; without the focus the keys would go
        // elsewhere and later checks would mislead.
        return editor->hasFocus();
    }

private Q_SLOTS:
    // Tab leaves the field for the control under it, as from every other field; the name typed before
    // it is saved alone, and the field's outline shows where the keys go.
    void tabMovesOnFromTheNames()
    {
        GeneralTabRig rig(grace());
        QVERIFY(focusNames(rig));
        QVERIFY(rig.tab->rememberedNamesField()->isFocused());
        // Connects to the display named in the environment, so the keys are made on the display
        // the test is run on.
        XTestKeyboard keyboard(qgetenv("DISPLAY"));
        QVERIFY(keyboard.isOpen());

        typeOnDisplay(keyboard, u"Kairo"_s);
        // The keys travel through the X server and come back as events, so the text is waited for
        // before Tab is sent.
        QTRY_COMPARE(rig.tab->rememberedNamesText(), u"Kairo"_s);
        keyboard.tap({ XK_Tab });
        QTRY_COMPARE(QApplication::focusWidget(), rig.tab->changeMicrophoneButton());
        QVERIFY(!rig.tab->rememberedNamesField()->isFocused());
        // Typed while the button has the focus; these letters must not reach the field, which
        // still reads Kairo further down.
        typeOnDisplay(keyboard, u"Lumena"_s);
        keyboard.tap({ XK_Shift_L, XK_Tab });
        QTRY_COMPARE(QApplication::focusWidget(), rig.rememberedNamesEditor());
        QVERIFY(rig.tab->rememberedNamesField()->isFocused());

        QCOMPARE(rig.rememberedNamesEditor()->toPlainText(), u"Kairo"_s);
        // One second exceeds the pause of 0.6 s, and the single save holds one name, without a tab
        // character or the second word.
        rig.clock->advance(1s);
        QTRY_COMPARE(rig.saves().size(), 1);
        QCOMPARE(rig.saves().first(), body(u"Grace Hopper"_s, { u"Kairo"_s }, u"de"_s));
    }

    // A tab pasted with the names (a column copied from a table) becomes a space, never a character
    // the service would keep inside a name.
    void aPastedTabBecomesASpace()
    {
        GeneralTabRig rig(grace());
        // The first tab stands between two words, the second right after a comma, so both the
        // inside and the edge of a name are covered.
        QGuiApplication::clipboard()->setText(u"Kairo\tLumena,\tQuenvira"_s);
        QVERIFY(focusNames(rig));
        XTestKeyboard keyboard(qgetenv("DISPLAY"));
        QVERIFY(keyboard.isOpen());

        // Pastes over the selected text, so COBOL is replaced and does not appear in the result.
        keyboard.tap({ XK_Control_L, XK_v });

        QTRY_COMPARE(rig.tab->rememberedNamesText(), u"Kairo Lumena, Quenvira"_s);
        QCOMPARE(rig.rememberedNamesEditor()->toPlainText(), u"Kairo Lumena, Quenvira"_s);
        rig.clock->advance(1s);
        QTRY_COMPARE(rig.saves().size(), 1);
        // The split happens at commas alone: the first tab, now a space, stays inside "Kairo
        // Lumena", and the second is trimmed off before Quenvira.
        QCOMPARE(rig.saves().first(), body(u"Grace Hopper"_s, { u"Kairo Lumena"_s, u"Quenvira"_s }, u"de"_s));
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsGeneralTabKeyboardTest)
#include "SettingsGeneralTabTest.moc"
