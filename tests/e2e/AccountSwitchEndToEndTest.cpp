#include "DevServiceFixture.h"
#include "JourneySteps.h"

#include "foundation/APIClient.h"
#include "model/CreateRecordingResponse.h"
#include "model/EmptyResponse.h"
#include "recordings/RecordingService.h"
#include "support/LocalAppDesktop.h"
#include "support/LocalAppDriver.h"
#include "support/PasteTargetProcess.h"
#include "support/PrivatePulseServer.h"
#include "support/TaskWaiting.h"
#include "support/TestAudioFiles.h"
#include "support/TestMain.h"

#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int patience = LocalAppDriver::patience;
const QString firstEmail = u"ada@example.org"_s;
const QString secondEmail = u"grace@example.org"_s;
const QString password = u"local-password"_s;
// What the first account said in its note and dictated; none of it may reach the second.
const QString noteTranscript = u"Quarterly budget review with the finance team"_s;
const QString dictatedText = u"Remind finance about the budget figures"_s;
const QString question = u"What did we decide about the budget?"_s;
const QString draft = u"Unsent draft about salaries"_s;

} // namespace

// Two people share one computer: the first plays a note, searches, asks Ask AI and has dictated,
// then signs out through Settings; the second signs up on the same running application and finds
// nothing of the first: no player bar, no sound, no search, no chat, nothing to paste. The
// application built against the local service runs as its own process on a desktop of the test's
// own (display with window manager, sound server with speakers and a microphone, session bus with a
// keyring) and is driven by synthetic clicks and keys only. Every step keeps a picture of the screen.
class AccountSwitchEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void theFirstAccountPlaysANoteAndPauses();
    void theFirstAccountSearchesAsksAndPastesItsDictation();
    void theFirstAccountSignsOutThroughSettings();
    void theSecondAccountFindsNothingOfTheFirst();

private:
    [[nodiscard]] QStringList answered() const { return m_service->answered; }
    // The application's playback streams on the sound server: one per player, playing or paused.
    [[nodiscard]] int playbackStreams() const;
    // Presses the shortcut that pastes the last dictated text into a program of its own; what that
    // program then holds.
    [[nodiscard]] bool pasteLastDictation(PasteTargetProcess &target) const;

    LocalAppDesktop m_desktop;
    PrivatePulseServer m_pulse;
    std::unique_ptr<DevServiceFixture> m_service;
    std::unique_ptr<LocalAppDriver> m_app;
    QString m_noteId;
    JourneySteps m_steps;
};

void AccountSwitchEndToEndTest::initTestCase()
{
    if (const auto missing = LocalAppDriver::missingPrerequisite(
            { u"xdotool"_s, u"gnome-keyring-daemon"_s, u"dbus-daemon"_s }, LocalAppDriver::SoundServer::needed)) {
        QSKIP(qPrintable(*missing));
    }
    const std::optional<QString> screens = LocalAppDriver::emptyScreensFolder(u"account-switch-screens"_s);
    QVERIFY(screens);

    QVERIFY2(m_desktop.start(), qPrintable(m_desktop.errorString()));
    // The paste target uses this desktop too.
    m_desktop.useForHelperPrograms();
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
    QVERIFY(m_pulse.loadNullSink(u"speakers"_s, { { u"device.description"_s, u"Speakers"_s } }));
    QVERIFY(m_pulse.setDefaultSink(u"speakers"_s));
    // A microphone, without which the window asks for one instead of showing the notes.
    QVERIFY(m_pulse.loadPipeSource(u"microphone"_s, m_pulse.folder() + u"/microphone"_s, 1,
        { { u"device.description"_s, u"Microphone"_s }, { u"device.bus"_s, u"pci"_s } }));
    QVERIFY(m_pulse.setDefaultSource(u"microphone"_s));

    m_service = std::make_unique<DevServiceFixture>();
    // The first account exists with a note of a minute of audio and a dictation; its owner signs in
    // on this computer for the first time.
    m_service->signIn(firstEmail, password);
    APIClient &client = *m_service->client;
    const QString tone = m_service->folder.filePath(u"tone.m4a"_s);
    writeToneM4A(tone, 60.0);
    const auto blank = waitForTask(client.request<BlankRecordingResponse>(
        u"/recordings/new-blank"_s, HTTPMethod::post, QJsonObject { { u"recording_type"_s, 1 } }, false));
    m_noteId = blank.recording.id;
    const QString note = u"/recordings/"_s + m_noteId;
    const auto upload = waitForTask(client.request<UploadAudioURLResponse>(note + u"/upload-audio"_s, HTTPMethod::post,
        QJsonObject { { u"duration"_s, 60000 }, { u"transcript"_s, noteTranscript } }));
    waitForTask(client.uploadToS3(upload.url, tone, u"audio/m4a"_s, false));
    waitForTask(client.request<EmptyResponse>(
        note + u"/complete/upload"_s, HTTPMethod::post, QJsonObject { { u"duration"_s, 60000 } }));
    waitForTask(client.request<EmptyResponse>(u"/dictations"_s, HTTPMethod::post,
        QJsonObject { { u"transcript"_s, dictatedText }, { u"duration"_s, 3000 }, { u"model"_s, u"local"_s } }));
    m_service->console.clear();

    const std::optional<QString> info = m_service->writeLocalAppInformation(m_desktop.home.filePath(u"info"_s));
    QVERIFY2(info, "the application's information file could not be made");
    QProcessEnvironment environment = m_desktop.environment(info);
    environment.insert(u"PULSE_SERVER"_s, m_pulse.address());
    m_app = std::make_unique<LocalAppDriver>(environment, m_desktop.probePath(), *screens);
    QVERIFY2(m_app->start(), "the application never listened for the test's questions");
}

void AccountSwitchEndToEndTest::cleanup()
{
    m_steps.afterStep(*m_app, *m_service);
}

int AccountSwitchEndToEndTest::playbackStreams() const
{
    const std::optional<QString> streams = m_pulse.pactl({ u"list"_s, u"short"_s, u"sink-inputs"_s });
    return streams ? int(streams->split(u'\n', Qt::SkipEmptyParts).size()) : -1;
}

bool AccountSwitchEndToEndTest::pasteLastDictation(PasteTargetProcess &target) const
{
    if (!m_app->activate(QString::number(target.window()))) {
        return false;
    }
    m_app->pressKeys({ u"ctrl+super+v"_s });
    return QTest::qWaitFor([&target] { return !target.text().isEmpty(); }, 5000);
}

void AccountSwitchEndToEndTest::theFirstAccountPlaysANoteAndPauses()
{
    QVERIFY2(m_app->enterInto(u"emailField"_s, firstEmail), "the sign-in window showed no e-mail field");
    QVERIFY2(m_app->enterInto(u"passwordField"_s, password), "the sign-in step showed no password field");
    QVERIFY2(QTest::qWaitFor([this] { return m_service->codeFor(firstEmail).has_value(); }, patience),
        qPrintable(answered().join(u'\n')));
    QVERIFY2(m_app->enterInto(u"codeField"_s, *m_service->codeFor(firstEmail)), "the code step showed no code field");
    QVERIFY2(m_app->waitForWidget(u"note"_s, m_noteId), "the first account's note is not listed");
    m_app->keepScreen(u"first-account-home"_s);

    QCOMPARE(playbackStreams(), 0);
    const auto pill = m_app->waitForWidget(u"pill"_s, m_noteId);
    QVERIFY2(pill, "the note's row shows no duration pill");
    m_app->click(pill->area);
    QVERIFY2(m_app->waitForWidget(u"class"_s, u"kestrelune::AudioPlayerView"_s), "the player bar did not show");
    // Seen once is enough, and asked once: a stream whose sound clock broke is made anew, and for that
    // moment there is none, which a second look could meet.
    QVERIFY2(QTest::qWaitFor([this] { return playbackStreams() == 1; }, patience), "the note made no sound stream");
    QVERIFY2(
        m_app->clickUntil(u"name"_s, u"Pause"_s, [this] { return m_app->probe(u"name"_s, u"Play"_s).has_value(); }),
        "the player bar did not pause");
    m_app->keepScreen(u"first-account-paused"_s);
}

void AccountSwitchEndToEndTest::theFirstAccountSearchesAsksAndPastesItsDictation()
{
    if (!m_steps.earlierStepsPassed()) {
        QSKIP("an earlier step failed");
    }
    const auto search = m_app->waitForWidget(u"name"_s, u"search"_s);
    QVERIFY2(search, "the side menu has no search");
    m_app->click(search->area);
    const auto field = m_app->waitForWidget(u"class"_s, u"kestrelune::MacSearchTextInput"_s);
    QVERIFY2(field, "the search screen has no field");
    m_app->click(field->area);
    m_app->typeText(u"budget"_s);
    QVERIFY2(m_app->waitForWidget(u"class"_s, u"kestrelune::MacSearchResultRow"_s), "the search found nothing");
    m_app->keepScreen(u"first-account-search"_s);

    const auto home = m_app->waitForWidget(u"name"_s, u"home"_s);
    QVERIFY2(home, "the side menu has no Home");
    m_app->click(home->area);
    QVERIFY2(m_app->clickUntil(u"name"_s, u"Ask anything"_s,
                 [this] { return m_app->probe(u"class"_s, u"kestrelune::AskAIComposerNativeTextView"_s).has_value(); }),
        "Home's Ask AI did not open");
    const auto composer = m_app->waitForWidget(u"name"_s, u"Ask anything"_s);
    QVERIFY2(composer, "Home's Ask AI has no composer");
    m_app->click(composer->area);
    m_app->typeText(question);
    m_app->pressKeys({ u"Return"_s });
    QVERIFY2(m_app->waitForWidget(u"text"_s, u"From your notes"_s), qPrintable(answered().join(u'\n')));
    m_app->typeText(draft);
    QVERIFY2(m_app->waitForWidget(u"text"_s, draft), "the composer did not take the draft");
    m_app->keepScreen(u"first-account-ask-ai"_s);

    // The history loads its dictations from the service; the shortcut pastes the newest.
    const auto dictation = m_app->waitForWidget(u"name"_s, u"dictation"_s);
    QVERIFY2(dictation, "the side menu has no Dictation");
    m_app->click(dictation->area);
    QVERIFY2(QTest::qWaitFor(
                 [this] {
                     const auto history = m_app->probe(u"dictations"_s, u"listed"_s);
                     return history && history->text == dictatedText;
                 },
                 patience),
        "the dictation history does not show the dictation");
    PasteTargetProcess target;
    QVERIFY2(target.start(), qPrintable(target.errorString()));
    QVERIFY2(pasteLastDictation(target), "the last dictation was not pasted");
    QCOMPARE(target.text().trimmed(), dictatedText);
}

void AccountSwitchEndToEndTest::theFirstAccountSignsOutThroughSettings()
{
    if (!m_steps.earlierStepsPassed()) {
        QSKIP("an earlier step failed");
    }
    const QByteArray window = m_app->waitForWindow({ u"--name"_s, u"^Kestrelune$"_s });
    QVERIFY2(!window.isEmpty(), "the main window is not on screen");
    QVERIFY2(m_app->activate(QString::fromLatin1(window)), "the main window never took the keyboard");
    QVERIFY2(m_app->clickUntil(
                 u"name"_s, u"Settings"_s, [this] { return m_app->probe(u"name"_s, u"Sign out"_s).has_value(); }),
        "Settings did not open");
    QVERIFY2(m_app->clickUntil(
                 u"name"_s, u"Sign out"_s, [this] { return m_app->probe(u"button"_s, u"Sign out"_s).has_value(); }),
        "signing out asked nothing");
    m_app->keepScreen(u"sign-out-question"_s);
    const auto confirm = m_app->waitForWidget(u"button"_s, u"Sign out"_s);
    QVERIFY(confirm);
    m_app->click(confirm->area);
    QVERIFY2(m_app->waitForWidget(u"name"_s, u"emailField"_s), "the sign-in screen did not come back");
    m_app->keepScreen(u"signed-out"_s);
}

void AccountSwitchEndToEndTest::theSecondAccountFindsNothingOfTheFirst()
{
    if (!m_steps.earlierStepsPassed()) {
        QSKIP("an earlier step failed");
    }
    const auto emailField = m_app->waitForWidget(u"name"_s, u"emailField"_s);
    QVERIFY(emailField);
    m_app->click(emailField->area);
    m_app->pressKeys({ u"ctrl+a"_s, u"BackSpace"_s });
    m_app->typeText(secondEmail);
    m_app->pressKeys({ u"Return"_s });
    QVERIFY2(m_app->typeInto(u"nameField"_s, u"Grace"_s), "the sign-up step showed no name field");
    QVERIFY2(m_app->enterInto(u"passwordField"_s, password), "the sign-up step showed no password field");
    QVERIFY2(QTest::qWaitFor([this] { return m_service->codeFor(secondEmail).has_value(); }, patience),
        qPrintable(answered().join(u'\n')));
    QVERIFY2(m_app->enterInto(u"codeField"_s, *m_service->codeFor(secondEmail)), "the code step showed no code field");
    const auto listed = m_app->waitForWidget(u"notes"_s, u"listed"_s);
    QVERIFY2(listed, "the second account's Home did not load");
    QVERIFY2(listed->text.isEmpty(), qPrintable(u"the second account's Home lists "_s + listed->text));
    m_app->keepScreen(u"second-account-home"_s);

    QVERIFY2(!m_app->probe(u"class"_s, u"kestrelune::AudioPlayerView"_s), "the first account's player bar shows");
    QVERIFY2(!m_app->probe(u"name"_s, u"Play"_s), "the first account's audio can be played");
    // Nor does its audio wait to play on the sound server.
    QTRY_COMPARE_WITH_TIMEOUT(playbackStreams(), 0, patience);
    for (const QString &words : { question, draft, u"From your notes"_s, dictatedText }) {
        QVERIFY2(!m_app->probe(u"text"_s, words), qPrintable(u"Home shows the first account's "_s + words));
    }

    const auto search = m_app->waitForWidget(u"name"_s, u"search"_s);
    QVERIFY(search);
    m_app->click(search->area);
    const auto field = m_app->waitForWidget(u"class"_s, u"kestrelune::MacSearchTextInput"_s);
    QVERIFY2(field, "the search screen has no field");
    QVERIFY2(field->text.isEmpty(), qPrintable(u"the search field holds "_s + field->text));
    QVERIFY(!m_app->probe(u"class"_s, u"kestrelune::MacSearchResultRow"_s));
    m_app->click(field->area);
    m_app->typeText(u"budget"_s);
    QVERIFY2(m_app->waitForWidget(u"text"_s, u"No results found."_s), "the search found the first account's note");
    QVERIFY(!m_app->probe(u"class"_s, u"kestrelune::MacSearchResultRow"_s));
    m_app->keepScreen(u"second-account-search"_s);

    const auto dictation = m_app->waitForWidget(u"name"_s, u"dictation"_s);
    QVERIFY(dictation);
    m_app->click(dictation->area);
    const auto history = m_app->waitForWidget(u"dictations"_s, u"listed"_s);
    QVERIFY2(history, "the dictation history did not show");
    QVERIFY2(history->text.isEmpty(), qPrintable(u"the dictation history shows "_s + history->text));
    m_app->keepScreen(u"second-account-dictation"_s);
    // Nothing comes to say that the shortcut did nothing: the paste is given the time a paste takes.
    PasteTargetProcess target;
    QVERIFY2(target.start(), qPrintable(target.errorString()));
    QVERIFY2(!pasteLastDictation(target), qPrintable(u"pasted for the second account: "_s + target.text()));
}

KESTRELUNE_TEST_CLASS(AccountSwitchEndToEndTest)

#include "AccountSwitchEndToEndTest.moc"
