#include "DevService.h"
#include "DevServiceFixture.h"
#include "JourneySteps.h"

#include "DevServiceStore.h"

#include "support/LocalAppDesktop.h"
#include "support/LocalAppDriver.h"
#include "support/PasteTargetProcess.h"
#include "support/PrivatePulseServer.h"
#include "support/PrivateSystemBus.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The application as a user meets it, from signing in to a recording recovered after a crash and a
// meeting's notes kept through a restart: the
// application built against the local service runs as its own process on a desktop of the test's
// own (display with window manager and tray, sound server with a microphone fed by the test, session
// bus with a keyring, system bus with the login manager) and is driven by synthetic clicks and keys
// only. Every step keeps a picture of the screen; a failed step keeps one named after it.
class UserJourneyEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void signsInByEmailAndCode();
    void recordsFromTheTrayWithALiveTranscript();
    void theNoteIsProcessedOpenedAndItsSummaryEdited();
    void findsTheNoteByFullTextSearch();
    void asksAIAboutTheNote();
    void dictatesIntoAnotherProgram();
    void recoversARecordingAfterACrash();
    void takesNotesInTheMeetingPanelWhileRecording();
    void theNotesStayWithTheNoteAfterARestart();

private:
    // Members rather than file-local names: the file compiles in one unit with the other end-to-end tests.
    static constexpr int patience = LocalAppDriver::patience;
    static inline const QString email = u"ada@example.org"_s;
    static inline const QString password = u"local-password"_s;
    // What the scripted service hears in every recording and dictation.
    static inline const QStringList spokenWords { u"quarterly"_s, u"budget"_s, u"review"_s, u"with"_s, u"the"_s,
        u"finance"_s, u"team"_s };

    [[nodiscard]] QStringList answered() const { return m_service->answered; }
    // Opens the tray icon's menu and clicks its entry of this text.
    [[nodiscard]] bool chooseFromTrayMenu(const QString &entry);
    // Waits until the main window has stepped aside for the recording that just started: bringing it
    // back before that would only see it go again.
    [[nodiscard]] bool waitForWindowToStepAside();
    // Speaks into the microphone (a tone) for as long as `done` is false.
    [[nodiscard]] bool speakUntil(const std::function<bool()> &done, int timeout = patience);
    [[nodiscard]] QList<devservice::StoredRecording> notesOnService();
    [[nodiscard]] std::optional<devservice::StoredRecording> noteOnService(const QString &id);
    // Shows the note's Notes tab, from the list or from the note itself, and waits for the text in it.
    [[nodiscard]] bool notesTabShows(const QString &noteId, const QString &text);

    LocalAppDesktop m_desktop;
    PrivatePulseServer m_pulse;
    PrivateSystemBus m_systemBus;
    std::unique_ptr<DevServiceFixture> m_service;
    std::unique_ptr<LocalAppDriver> m_app;
    QString m_fifo;
    std::unique_ptr<PipeToneWriter> m_microphone;
    QString m_noteId;
    QString m_meetingId;
    JourneySteps m_steps;
};

void UserJourneyEndToEndTest::initTestCase()
{
    if (const auto missing
        = LocalAppDriver::missingPrerequisite({ u"xdotool"_s, u"gnome-keyring-daemon"_s, u"dbus-daemon"_s })) {
        QSKIP(qPrintable(*missing));
    }
    const std::optional<QString> screens = LocalAppDriver::emptyScreensFolder(u"e2e-screens"_s);
    QVERIFY(screens);

    QVERIFY2(m_desktop.start(), qPrintable(m_desktop.errorString()));
    QVERIFY2(m_desktop.x.startTray(), qPrintable(m_desktop.x.errorString()));
    // The helper programs the test starts (the second application, xclip) use this desktop too.
    m_desktop.useForHelperPrograms();
    QVERIFY2(m_systemBus.start(), qPrintable(m_systemBus.errorString()));
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
    m_fifo = m_pulse.folder() + u"/microphone"_s;
    QVERIFY(m_pulse.loadPipeSource(u"e2e_microphone"_s, m_fifo, 1,
        { { u"device.description"_s, u"E2E microphone"_s }, { u"device.bus"_s, u"pci"_s } }));
    QVERIFY(m_pulse.loadNullSink(u"e2e_speakers"_s, { { u"device.description"_s, u"E2E speakers"_s } }));
    QVERIFY(m_pulse.setDefaultSource(u"e2e_microphone"_s));
    QVERIFY(m_pulse.setDefaultSink(u"e2e_speakers"_s));

    m_service = std::make_unique<DevServiceFixture>(DevServiceFixture::scripted(spokenWords));
    // Slow enough that a picture may catch a note between its stages.
    m_service->options.stageInterval = std::chrono::milliseconds(250);
    m_service->restart();
    // The account exists; the person signs in on this machine for the first time.
    m_service->signIn(email, password);
    m_service->console.clear();

    const std::optional<QString> info = m_service->writeLocalAppInformation(m_desktop.home.filePath(u"info"_s));
    QVERIFY2(info, "the application's information file could not be made");

    QProcessEnvironment environment = m_desktop.environment(info);
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, m_systemBus.address());
    environment.insert(u"PULSE_SERVER"_s, m_pulse.address());
    m_app = std::make_unique<LocalAppDriver>(environment, m_desktop.probePath(), *screens);
    QVERIFY2(m_app->start(), "the application never listened for the test's questions");
}

void UserJourneyEndToEndTest::cleanup()
{
    m_steps.afterStep(*m_app, *m_service);
}

void UserJourneyEndToEndTest::signsInByEmailAndCode()
{
    const auto emailField = m_app->waitForWidget(u"name"_s, u"emailField"_s);
    QVERIFY2(emailField, "the sign-in window showed no e-mail field");
    m_app->keepScreen(u"sign-in-landing"_s);
    m_app->click(emailField->area);
    m_app->typeText(email);
    m_app->pressKeys({ u"Return"_s });

    QVERIFY2(QTest::qWaitFor([this] { return answered().contains(u"POST /api/auth/check-email 200"_s); }, patience),
        qPrintable(answered().join(u'\n')));
    const auto passwordField = m_app->waitForWidget(u"name"_s, u"passwordField"_s);
    QVERIFY2(passwordField, "the sign-in step showed no password field");
    m_app->keepScreen(u"sign-in-password"_s);
    m_app->click(passwordField->area);
    m_app->typeText(password);
    m_app->pressKeys({ u"Return"_s });

    QVERIFY2(QTest::qWaitFor([this] { return m_service->codeFor(email).has_value(); }, patience),
        qPrintable(answered().join(u'\n')));
    const auto codeField = m_app->waitForWidget(u"name"_s, u"codeField"_s);
    QVERIFY2(codeField, "the code step showed no code field");
    m_app->keepScreen(u"sign-in-code"_s);
    m_app->click(codeField->area);
    m_app->typeText(*m_service->codeFor(email));
    m_app->pressKeys({ u"Return"_s });

    QVERIFY2(QTest::qWaitFor([this] { return answered().contains(u"GET /api/auth/me 200"_s); }, patience),
        qPrintable(answered().join(u'\n')));
    QVERIFY2(m_app->waitForWidget(u"name"_s, u"home"_s), "the signed-in window did not show");
    m_app->keepScreen(u"signed-in"_s);
}

bool UserJourneyEndToEndTest::chooseFromTrayMenu(const QString &entry)
{
    const QByteArray tray = m_app->waitForWindow({ u"--limit"_s, u"1"_s, u"--class"_s, u"trayer"_s });
    if (tray.isEmpty()) {
        qWarning("The tray is missing");
        return false;
    }
    const QByteArray geometry = m_app->xdotool({ u"getwindowgeometry"_s, u"--shell"_s, QString::fromLatin1(tray) });
    QRect area;
    for (const QByteArray &line : geometry.split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() != 2) {
            continue;
        }
        if (pair[0] == "X") {
            area.moveLeft(pair[1].toInt());
        } else if (pair[0] == "Y") {
            area.moveTop(pair[1].toInt());
        } else if (pair[0] == "WIDTH") {
            area.setWidth(pair[1].toInt());
        } else if (pair[0] == "HEIGHT") {
            area.setHeight(pair[1].toInt());
        }
    }
    // The application's icon is the only one in the tray. A menu may close again at once when the
    // main window steps aside just then (a recording has started): it is opened anew.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_app->click(area);
        if (!m_app->waitForWidget(u"class"_s, u"kestrelune::MenuBarControlsView"_s, 5000)) {
            continue;
        }
        m_app->keepScreen(u"tray-menu-"_s + entry.toLower().replace(u' ', u'-'));
        if (const auto item = m_app->waitForWidget(u"entry"_s, entry, 3000)) {
            m_app->click(item->area);
            return true;
        }
    }
    qWarning("The menu of the tray icon at %d,%d %dx%d showed no entry %s", area.x(), area.y(), area.width(),
        area.height(), qPrintable(entry));
    return false;
}

bool UserJourneyEndToEndTest::waitForWindowToStepAside()
{
    return QTest::qWaitFor(
        [this] { return !m_app->probe(u"class"_s, u"kestrelune::MainSplitView"_s).has_value(); }, patience);
}

bool UserJourneyEndToEndTest::speakUntil(const std::function<bool()> &done, int timeout)
{
    m_microphone = std::make_unique<PipeToneWriter>(m_fifo, 1);
    if (!m_microphone->start(0.3)) {
        return false;
    }
    const bool heard = QTest::qWaitFor(done, timeout);
    m_microphone->setAmplitude(0);
    return heard;
}

QList<devservice::StoredRecording> UserJourneyEndToEndTest::notesOnService()
{
    const auto user = m_service->service->store().userByEmail(email);
    return user ? m_service->service->store().recordings(user->id) : QList<devservice::StoredRecording>();
}

std::optional<devservice::StoredRecording> UserJourneyEndToEndTest::noteOnService(const QString &id)
{
    for (const devservice::StoredRecording &note : notesOnService()) {
        if (note.id == id) {
            return note;
        }
    }
    return std::nullopt;
}

bool UserJourneyEndToEndTest::notesTabShows(const QString &noteId, const QString &text)
{
    // The window opens on the list or, right after a recording, on that recording's note.
    const bool opened = QTest::qWaitFor(
        [&] {
            if (const auto row = m_app->probe(u"note"_s, noteId)) {
                m_app->click(row->area);
            }
            return m_app->probe(u"name"_s, u"Actions"_s).has_value();
        },
        patience);
    return opened
        && m_app->clickUntil(u"name"_s, u"Notes"_s, [&] { return m_app->probe(u"text"_s, text).has_value(); });
}

void UserJourneyEndToEndTest::recordsFromTheTrayWithALiveTranscript()
{
    if (!m_steps.earlierStepsPassed()) {
        QSKIP("an earlier step failed");
    }
    QVERIFY2(chooseFromTrayMenu(u"Start Recording"_s), "the tray icon's menu did not offer the entry");
    // The window steps aside while recording; the tray brings it back to watch the transcript grow.
    QVERIFY2(waitForWindowToStepAside(), "the main window stayed in front of the recording");
    QVERIFY2(chooseFromTrayMenu(u"Open Kestrelune"_s), "the tray icon's menu did not offer the entry");
    QVERIFY2(m_app->clickUntil(u"name"_s, u"Transcript"_s,
                 [this] { return m_app->probe(u"class"_s, u"kestrelune::LiveTranscriptSegmentsView"_s).has_value(); }),
        "the recording's note shows no live transcript tab");
    QVERIFY2(speakUntil([this] { return m_app->probe(u"text"_s, u"budget review"_s).has_value(); }),
        "no live transcript appeared while recording");
    m_app->keepScreen(u"recording-live-transcript"_s);
    QVERIFY2(chooseFromTrayMenu(u"Stop Recording"_s), "the tray icon's menu did not offer the entry");
    // The note exists from the recording's start; its audio arrives once it stops.
    const auto uploaded = [this] {
        const QList<devservice::StoredRecording> notes = notesOnService();
        return notes.size() == 1 && notes.constFirst().audioFile.has_value();
    };
    QVERIFY2(QTest::qWaitFor(uploaded, patience), qPrintable(answered().join(u'\n')));
    m_noteId = notesOnService().constFirst().id;
    m_app->keepScreen(u"recording-stopped"_s);
}

void UserJourneyEndToEndTest::theNoteIsProcessedOpenedAndItsSummaryEdited()
{
    if (!m_steps.earlierStepsPassed()) {
        QSKIP("an earlier step failed");
    }
    // The stopped recording's note stays open; the list is one step back.
    const auto back = m_app->waitForWidget(u"name"_s, u"Back"_s);
    QVERIFY2(back, "the note has no way back to the list");
    m_app->click(back->area);
    const auto row = m_app->waitForWidget(u"note"_s, m_noteId);
    QVERIFY2(row, "the list never showed the note");
    m_app->keepScreen(u"note-in-list"_s);
    const auto processed = [this] {
        const QList<devservice::StoredRecording> notes = notesOnService();
        return !notes.isEmpty() && notes.constFirst().detail.value(u"is_processed"_s).toBool();
    };
    QVERIFY2(QTest::qWaitFor(processed, patience), "the service never finished the note");
    const QString title = notesOnService().constFirst().detail.value(u"title"_s).toString();
    QVERIFY(!title.isEmpty());
    m_app->keepScreen(u"note-finished-in-list"_s);

    m_app->click(row->area);
    QVERIFY2(m_app->waitForWidget(u"text"_s, title), qPrintable(u"the opened note is not titled "_s + title));
    m_app->keepScreen(u"note-opened"_s);
    // A memo has a transcript only; as a meeting it gets a summary.
    const auto actions = m_app->waitForWidget(u"name"_s, u"Actions"_s);
    QVERIFY2(actions, "the note has no actions");
    m_app->click(actions->area);
    const auto markAsMeeting = m_app->waitForWidget(u"entry"_s, u"Mark as meeting"_s);
    QVERIFY2(markAsMeeting, "the note's actions cannot mark it as a meeting");
    m_app->keepScreen(u"note-actions"_s);
    m_app->click(markAsMeeting->area);
    QVERIFY2(m_app->clickUntil(u"name"_s, u"Summary"_s,
                 [this] { return m_app->probe(u"class"_s, u"kestrelune::MarkownEditView"_s).has_value(); }),
        "the meeting has no summary tab");
    const auto summary = m_app->waitForWidget(u"class"_s, u"kestrelune::MarkownEditView"_s);
    QVERIFY2(summary, "the meeting shows no summary");
    m_app->keepScreen(u"note-summary"_s);
    m_app->click(summary->area);
    m_app->pressKeys({ u"ctrl+End"_s });
    m_app->typeText(u" Edited by hand."_s);
    const auto edited = [this] {
        const QList<devservice::StoredRecording> notes = notesOnService();
        return !notes.isEmpty() && QJsonDocument(notes.constFirst().detail).toJson().contains("Edited by hand.");
    };
    QVERIFY2(QTest::qWaitFor(edited, patience), qPrintable(answered().join(u'\n')));
    m_app->keepScreen(u"summary-edited"_s);
}

void UserJourneyEndToEndTest::findsTheNoteByFullTextSearch()
{
    if (!m_steps.earlierStepsPassed()) {
        QSKIP("an earlier step failed");
    }
    const auto back = m_app->waitForWidget(u"name"_s, u"Back"_s);
    QVERIFY2(back, "the note has no way back to the list");
    m_app->click(back->area);
    const auto search = m_app->waitForWidget(u"name"_s, u"search"_s);
    QVERIFY2(search, "the side menu has no search");
    m_app->click(search->area);
    const auto field = m_app->waitForWidget(u"class"_s, u"kestrelune::MacSearchTextInput"_s);
    QVERIFY2(field, "the search screen has no field");
    m_app->click(field->area);
    m_app->typeText(u"budget"_s);
    const auto result = m_app->waitForWidget(u"class"_s, u"kestrelune::MacSearchResultRow"_s);
    QVERIFY2(result, "the search found nothing");
    m_app->keepScreen(u"search-result"_s);
    m_app->click(result->area);
    QVERIFY2(m_app->waitForWidget(u"name"_s, u"Actions"_s), "the found note did not open");
    m_app->keepScreen(u"search-opened-note"_s);
}

void UserJourneyEndToEndTest::asksAIAboutTheNote()
{
    if (!m_steps.earlierStepsPassed()) {
        QSKIP("an earlier step failed");
    }
    // The note found by the search is open: its own chat asks about it.
    const auto composer = m_app->waitForWidget(u"name"_s, u"Ask anything"_s);
    QVERIFY2(composer, "the note offers no Ask AI composer");
    m_app->click(composer->area);
    m_app->typeText(u"What about the budget?"_s);
    m_app->pressKeys({ u"Return"_s });
    QVERIFY2(m_app->waitForWidget(u"text"_s, u"From your notes"_s), qPrintable(answered().join(u'\n')));
    // The service keeps the whole answer before it streams it word by word: the picture waits for
    // the answer's last line to arrive.
    const auto lastLine = [this] {
        const auto user = m_service->service->store().userByEmail(email);
        QString answer;
        for (const devservice::StoredChatThread &thread : m_service->service->store().chatThreads(user->id)) {
            for (const devservice::StoredChatMessage &message : m_service->service->store().chatMessages(thread.id)) {
                answer = message.answer;
            }
        }
        // The last line as it reads on screen: without its list mark and emphasis.
        QString line = answer.section(u'\n', -1).remove(u'*').trimmed();
        return line.startsWith(u"- "_s) ? line.sliced(2) : line;
    };
    QVERIFY2(QTest::qWaitFor([&] { return m_app->probe(u"text"_s, lastLine()).has_value(); }, patience),
        "the streamed answer did not arrive whole");
    m_app->keepScreen(u"ask-ai-answer"_s);
}

void UserJourneyEndToEndTest::dictatesIntoAnotherProgram()
{
    if (!m_steps.earlierStepsPassed()) {
        QSKIP("an earlier step failed");
    }
    PasteTargetProcess target;
    QVERIFY2(target.start(), qPrintable(target.errorString()));
    runTool(u"xclip"_s, { u"-selection"_s, u"clipboard"_s }, "kept on the clipboard");
    QTRY_COMPARE(QString::fromUtf8(runTool(u"xclip"_s, { u"-selection"_s, u"clipboard"_s, u"-o"_s })),
        u"kept on the clipboard"_s);
    QVERIFY2(m_app->activate(QString::number(target.window())), "the paste target never took the keyboard");
    // Push to talk: held while speaking until the service has heard the word, let go to have the words
    // pasted.
    QSignalSpy transcribed(m_service->service.get(), &devservice::DevService::wordsTranscribed);
    const auto heard = [&transcribed](const QString &word) {
        return std::any_of(transcribed.cbegin(), transcribed.cend(),
            [&word](const QList<QVariant> &words) { return words.first().toString().contains(word); });
    };
    m_app->xdotool({ u"keydown"_s, u"ctrl+super"_s });
    QVERIFY2(m_app->waitForWidget(u"class"_s, u"kestrelune::DictationOverlayPanel"_s), "dictation did not start");
    QVERIFY2(speakUntil([&heard] { return heard(u"budget"_s); }), "the service heard no dictated word");
    m_app->keepScreen(u"dictation-listening"_s);
    m_app->xdotool({ u"keyup"_s, u"ctrl+super"_s });
    QVERIFY2(QTest::qWaitFor([&target] { return target.text().contains(u"budget"_s); }, patience),
        qPrintable(u"the other program holds: "_s + target.text()));
    m_app->keepScreen(u"dictation-pasted"_s);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(runTool(u"xclip"_s, { u"-selection"_s, u"clipboard"_s, u"-o"_s })),
        u"kept on the clipboard"_s, patience);
}

void UserJourneyEndToEndTest::recoversARecordingAfterACrash()
{
    if (!m_steps.earlierStepsPassed()) {
        QSKIP("an earlier step failed");
    }
    QVERIFY2(chooseFromTrayMenu(u"Start Recording"_s), "the tray icon's menu did not offer the entry");
    // The service knows the recording's note from its first moment.
    QVERIFY2(speakUntil([this] { return notesOnService().size() == 2; }), qPrintable(answered().join(u'\n')));
    QString recoveredId;
    for (const devservice::StoredRecording &note : notesOnService()) {
        if (note.id != m_noteId) {
            recoveredId = note.id;
        }
    }
    const auto recovered = [this, &recoveredId] {
        for (const devservice::StoredRecording &note : notesOnService()) {
            if (note.id == recoveredId) {
                return note.audioFile.has_value() && note.detail.value(u"is_processed"_s).toBool();
            }
        }
        return false;
    };
    m_microphone->setAmplitude(0.3);
    QElapsedTimer recording;
    recording.start();
    // In sight for the picture taken before the crash.
    QVERIFY2(waitForWindowToStepAside(), "the main window stayed in front of the recording");
    QVERIFY2(chooseFromTrayMenu(u"Open Kestrelune"_s), "the tray icon's menu did not offer the entry");
    QVERIFY2(m_app->clickUntil(u"name"_s, u"Transcript"_s,
                 [this] { return m_app->probe(u"class"_s, u"kestrelune::LiveTranscriptSegmentsView"_s).has_value(); }),
        "the second recording shows no live transcript");
    // About twenty seconds in: long enough that merging the two capture files takes a while.
    QTest::qWait(int(std::max<qint64>(0, 20'000 - recording.elapsed())));
    m_microphone->setAmplitude(0);
    m_app->keepScreen(u"second-recording-before-crash"_s);
    QVERIFY(!recovered());
    QVERIFY(m_app->kill());

    QVERIFY2(m_app->start(), "the application never listened for the test's questions");
    QVERIFY2(QTest::qWaitFor(recovered, patience), qPrintable(answered().join(u'\n')));
    QVERIFY2(m_app->waitForWidget(u"note"_s, recoveredId), "the list does not show the recovered note");
    m_app->keepScreen(u"recovered-after-crash"_s);
    // Uploaded, the recording leaves nothing behind that the next launch would send again.
    const QString recovery = m_desktop.home.filePath(u"data/Kestrelune/RecordingRecovery"_s);
    QVERIFY2(QTest::qWaitFor([&recovery] { return QDir(recovery).isEmpty(); }, patience),
        qPrintable(u"left for recovery: "_s
            + QDir(recovery).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u", "_s)));
    // A second upload of the same recording would have made a note of its own by now.
    QTest::qWait(1000);
    QCOMPARE(notesOnService().size(), 2);
    // Only the two notes are listed: no row of a recording still being saved stays beside them.
    const auto listed = m_app->probe(u"notes"_s, u"listed"_s);
    QVERIFY2(listed, "no list of notes is on screen");
    QStringList rows = listed->text.split(u'\n', Qt::SkipEmptyParts);
    rows.sort();
    QStringList notes { m_noteId, recoveredId };
    notes.sort();
    QCOMPARE(rows, notes);
}

void UserJourneyEndToEndTest::takesNotesInTheMeetingPanelWhileRecording()
{
    if (!m_steps.earlierStepsPassed()) {
        QSKIP("an earlier step failed");
    }
    QStringList before;
    for (const devservice::StoredRecording &note : notesOnService()) {
        before.append(note.id);
    }
    QVERIFY2(chooseFromTrayMenu(u"Start Recording"_s), "the tray icon's menu did not offer the entry");
    QVERIFY2(waitForWindowToStepAside(), "the main window stayed in front of the recording");
    QVERIFY2(
        speakUntil([&] { return notesOnService().size() == before.size() + 1; }), qPrintable(answered().join(u'\n')));
    for (const devservice::StoredRecording &note : notesOnService()) {
        if (!before.contains(note.id)) {
            m_meetingId = note.id;
        }
    }
    // While recording, the floating panel is the only place on screen to write notes.
    const auto notes = m_app->waitForWidget(u"class"_s, u"kestrelune::BulletNotesNSTextView"_s);
    QVERIFY2(notes, "the meeting panel shows no notes while recording");
    m_app->click(notes->area);
    m_app->typeText(u"Follow up with finance"_s);
    QVERIFY2(m_app->waitForWidget(u"text"_s, u"Follow up with finance"_s),
        "the meeting panel's notes did not take the text");
    m_app->keepScreen(u"meeting-panel-notes"_s);
    m_microphone->setAmplitude(0);
    QVERIFY2(m_app->clickUntil(u"name"_s, u"Stop recording"_s,
                 [this] { return !m_app->probe(u"name"_s, u"Stop recording"_s).has_value(); }),
        "the meeting panel's stop button did not stop the recording");

    const auto processed = [this] {
        const auto note = noteOnService(m_meetingId);
        return note && note->audioFile && note->detail.value(u"is_processed"_s).toBool();
    };
    QVERIFY2(QTest::qWaitFor(processed, patience), qPrintable(answered().join(u'\n')));
    QVERIFY2(QJsonDocument(noteOnService(m_meetingId)->detail).toJson().contains("Follow up with finance"),
        "the service's note has no notes");
    QVERIFY2(chooseFromTrayMenu(u"Open Kestrelune"_s), "the tray icon's menu did not offer the entry");
    QVERIFY2(notesTabShows(m_meetingId, u"Follow up with finance"_s), "the finished note shows no notes");
    m_app->keepScreen(u"meeting-notes-in-note"_s);

    const auto actions = m_app->waitForWidget(u"name"_s, u"Actions"_s);
    QVERIFY2(actions, "the note has no actions");
    m_app->click(actions->area);
    const auto markAsMeeting = m_app->waitForWidget(u"entry"_s, u"Mark as meeting"_s);
    QVERIFY2(markAsMeeting, "the note's actions cannot mark it as a meeting");
    m_app->click(markAsMeeting->area);
    QVERIFY2(QTest::qWaitFor(
                 [this] { return noteOnService(m_meetingId)->detail.value(u"recording_type"_s).toInteger() == 2; },
                 patience),
        qPrintable(answered().join(u'\n')));
    QVERIFY2(m_app->clickUntil(u"name"_s, u"Notes"_s,
                 [this] { return m_app->probe(u"text"_s, u"Follow up with finance"_s).has_value(); }),
        "the note lost its notes as a meeting");
    m_app->keepScreen(u"meeting-notes-as-meeting"_s);
}

void UserJourneyEndToEndTest::theNotesStayWithTheNoteAfterARestart()
{
    if (!m_steps.earlierStepsPassed()) {
        QSKIP("an earlier step failed");
    }
    m_app->stop();
    QVERIFY2(m_app->start(), "the application never listened for the test's questions");
    const auto back = m_app->waitForWidget(u"name"_s, u"Back"_s, 5000);
    if (back) {
        m_app->click(back->area);
    }
    QVERIFY2(notesTabShows(m_meetingId, u"Follow up with finance"_s), "the note shows no notes after a restart");
    m_app->keepScreen(u"meeting-notes-after-restart"_s);
}

KESTRELUNE_TEST_CLASS(UserJourneyEndToEndTest)

#include "UserJourneyEndToEndTest.moc"
