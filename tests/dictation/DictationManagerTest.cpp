/*
 * Drives a DictationManager with key presses, toggles, microphone buffers and service messages,
 * then checks its state, error text, pastes, stored dictations and log lines. A test sets up the
 * failures its session will meet, calls makeManager, and often opens a session through
 * openConnectedSession or enterState. Committed text and errors come from the fake proxy
 * connection, while audio goes in through the handler kept in the microphone script. State changes
 * are compared straight after a call where they must be immediate, and polled where they depend on
 * the event loop. Hold lengths and failure timeouts come from clocks moved by hand, so those
 * limits can be tested to the millisecond.
 */
#include "support/DictationManagerTestSupport.h"

#include "app/ServiceRegistrations.h"
#include "dictation/AVCaptureDictationAudioController.h"
#include "foundation/AppPaths.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/media/AudioPCMBuffer.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <numbers>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using State = DictationManager::State;

// The tests wait for and count these three log texts, so they must agree with what the manager
// logs. If one is reworded there, waits here run out although the behaviour is right.
const QString connectedMessage = u"Connected transcription for dictation session"_s;
const QString finalizingMessage = u"Finalizing dictation session"_s;
const QString startingMessage = u"Dictation session starting"_s;

} // namespace

// The dictation session manager over the real streamer, transcription client, history and analytics
// against loopback fakes, with a scripted microphone and a hand-moved clock.
class DictationManagerTest : public QObject {
    Q_OBJECT

private:
    // Holds the manager, its fakes and the log of one test. The manager in it does not exist until
    // makeManager has run.
    std::unique_ptr<DictationManagerRig> m_rig;
    // Shared with the microphones handed to the streamer, so a test can change failures or read
    // the start count after ownership of the microphone has moved on.
    std::shared_ptr<MicrophoneScript> m_microphone;

    // Passing false leaves the manager without its start call. The "not started" failure row uses
    // this and expects the microphone permission message.
    void makeManager(bool start = true)
    {
        // A local copy lets the factory below hold the script by value, so it does not depend on
        // this object or on m_microphone still pointing to it.
        auto script = m_microphone;
        // The first microphone and those the factory makes later get the same script. Its handler,
        // start count and remaining failures therefore carry over when the streamer swaps
        // microphones.
        auto recorder = std::make_unique<DictationAudioStreamer>(m_rig->logs.logger(),
            std::make_unique<ScriptedMicrophone>(script),
            [script] { return std::make_unique<ScriptedMicrophone>(script); });
        m_rig->makeManager(std::move(recorder), start);
    }

    // Dereferences without a check, so makeManager must come first.
    DictationManager &manager() { return *m_rig->manager; }

    // What the microphone hands over, as from its own thread: the handler is only called.
    void deliver(const std::shared_ptr<AudioPCMBuffer> &buffer)
    {
        DictationAudioCapturing::BufferHandler handler;
        {
            // The handler is copied under the lock and called after it is released, so a handler
            // that leads back to the script cannot deadlock on this mutex. An empty handler means
            // nothing is capturing, and the buffer is dropped.
            const std::lock_guard lock(m_microphone->mutex);
            handler = m_microphone->handler;
        }
        if (handler) {
            handler(buffer);
        }
    }

    // A hands-free session that has connected; its proxy connection.
    FakeWebSocketConnection *openConnectedSession(int sessionIndex = 0)
    {
        // Counting first makes the wait ask for one more connection than before. In a test with an
        // earlier session the count is already 1, so the wait is for 2 and the old line cannot
        // satisfy it.
        const int connectedBefore = m_rig->logCount(connectedMessage);
        manager().toggleHandsFreeDictation();
        if (!m_rig->waitForLog(connectedMessage, connectedBefore + 1)) {
            return nullptr;
        }
        // Connections are numbered in the order of the sessions in a test, so a second session has
        // to pass 1. With 0 the caller would get the connection of the first session.
        FakeWebSocketConnection *connection = m_rig->env.connection(sessionIndex);
        if (connection != nullptr) {
            // Has the proxy answer the end of the audio stream, which lets a finalizing session
            // reach idle. Tests that need another answer, or none, disconnect messageReceived
            // again.
            DictationManagerRig::finishOnEndOfStream(connection);
        }
        return connection;
    }

    // Brings the manager into a state. For a release, a press is held first where the state allows one.
    bool enterState(State state, bool holdPress)
    {
        // Returns false when the state was not reached, so the caller fails at the setup and not
        // at a later comparison.
        switch (state) {
        case State::idle:
            return true;
        case State::listening:
            if (openConnectedSession() == nullptr) {
                return false;
            }
            // The flag true makes the coming release end the session whatever the hold time. With
            // false, a release after 0 ms would count as a tap and leave the session listening.
            if (holdPress) {
                manager().handlePushToTalkKeyDown(true);
            }
            return manager().state() == State::listening;
        case State::finalizing:
            if (openConnectedSession() == nullptr) {
                return false;
            }
            manager().toggleHandsFreeDictation();
            // This press falls on a session that is already ending. The 1500 ms put it past the
            // one second limit for a tap, so the release that follows is that of a real hold, and
            // it still must not change the state.
            if (holdPress) {
                manager().handlePushToTalkKeyDown(false);
                m_rig->advance(1500ms);
            }
            return manager().state() == State::finalizing;
        // A refused microphone is the simplest way into the failed state. No press is held here,
        // even when holdPress is set.
        case State::failed:
            m_rig->microphoneAvailable = false;
            manager().toggleHandsFreeDictation();
            if (!waitUntil([this] { return manager().state() == State::failed; })) {
                return false;
            }
            // Permission is given back so that a press or toggle from the failed state can open a
            // working session, as two rows of the state table expect.
            m_rig->microphoneAvailable = true;
            return true;
        }
        return false;
    }

private Q_SLOTS:
    // Qt Test runs this before each data row as well as before each plain test, so start counts,
    // logs and pastes begin from zero every time.
    void init()
    {
        m_rig = std::make_unique<DictationManagerRig>();
        m_microphone = std::make_shared<MicrophoneScript>();
    }

    void cleanup()
    {
        m_rig.reset();
        m_microphone.reset();
    }

    // Crosses the four states with the four inputs, sixteen rows in all. The expected state is the
    // one straight after the call, and sessionsOpened counts the starts caused by that input
    // alone: a press in failed gives listening and 1, a press in listening gives listening and 0.
    void stateTable_data()
    {
        QTest::addColumn<State>("from");
        QTest::addColumn<QString>("event");
        QTest::addColumn<State>("expected");
        QTest::addColumn<int>("sessionsOpened");

        QTest::newRow("idle, press") << State::idle << u"press"_s << State::listening << 1;
        QTest::newRow("idle, release") << State::idle << u"release"_s << State::idle << 0;
        QTest::newRow("idle, toggle") << State::idle << u"toggle"_s << State::listening << 1;
        QTest::newRow("idle, escape") << State::idle << u"escape"_s << State::idle << 0;
        QTest::newRow("listening, press") << State::listening << u"press"_s << State::listening << 0;
        // Ends the session because enterState made the press with its flag set to true, not
        // because of how long it was held.
        QTest::newRow("listening, release of a press that began while recording")
            << State::listening << u"release"_s << State::finalizing << 0;
        QTest::newRow("listening, toggle") << State::listening << u"toggle"_s << State::finalizing << 0;
        QTest::newRow("listening, escape") << State::listening << u"escape"_s << State::finalizing << 0;
        QTest::newRow("finalizing, press") << State::finalizing << u"press"_s << State::finalizing << 0;
        QTest::newRow("finalizing, release after a hold")
            << State::finalizing << u"release"_s << State::finalizing << 0;
        QTest::newRow("finalizing, toggle") << State::finalizing << u"toggle"_s << State::finalizing << 0;
        QTest::newRow("finalizing, escape") << State::finalizing << u"escape"_s << State::finalizing << 0;
        // A failure does not have to be dismissed first: a press or toggle leaves it and opens a
        // new session at once.
        QTest::newRow("failed, press") << State::failed << u"press"_s << State::listening << 1;
        QTest::newRow("failed, release") << State::failed << u"release"_s << State::failed << 0;
        QTest::newRow("failed, toggle") << State::failed << u"toggle"_s << State::listening << 1;
        QTest::newRow("failed, escape") << State::failed << u"escape"_s << State::failed << 0;
    }

    void stateTable()
    {
        QFETCH(State, from);
        QFETCH(QString, event);
        QFETCH(State, expected);
        QFETCH(int, sessionsOpened);
        makeManager();
        QVERIFY(enterState(from, event == u"release"));
        // A state other than idle was reached through one session, whose start must be in the log
        // before the baseline is taken. Otherwise that line could arrive late and be counted as a
        // session opened by the event. From idle the wait asks for 0 lines.
        QVERIFY(m_rig->waitForLog(startingMessage, from == State::idle ? 0 : 1));
        const int sessionsBefore = m_rig->logCount(startingMessage);
        const int finalizingBefore = m_rig->logCount(finalizingMessage);

        if (event == u"press") {
            manager().handlePushToTalkKeyDown(false);
        } else if (event == u"release") {
            manager().handlePushToTalkKeyUp(false);
        } else if (event == u"toggle") {
            manager().toggleHandsFreeDictation();
        } else {
            manager().stopDictation();
        }

        // No event loop turn lies between the input and this check, so the manager has to change
        // state within the call itself.
        QCOMPARE(manager().state(), expected);
        QVERIFY(m_rig->waitForLog(startingMessage, sessionsBefore + sessionsOpened));
        // Just the step from listening to finalizing adds a line. A stop that arrives while the
        // session is already finalizing must not begin a second ending, so there the count has to
        // stay where it was.
        QVERIFY(m_rig->waitForLog(
            finalizingMessage, finalizingBefore + (from == State::listening && expected == State::finalizing ? 1 : 0)));
        // Nothing else was asked of the manager.
        QCOMPARE(m_rig->logCount(startingMessage), sessionsBefore + sessionsOpened);
        // A release or escape must leave the failure message on show as well as the state.
        if (from == State::failed && expected == State::failed) {
            QCOMPARE(manager().errorMessage(), u"Microphone permission is required for dictation."_s);
        }
        // A session that is ending must also get through to idle, since the proxy answers the end
        // of the stream.
        if (expected == State::finalizing) {
            QTRY_COMPARE(manager().state(), State::idle);
        }
    }

    // The limit is 1000 ms and belongs to the hold: 999 ms is a tap, 1000 ms is not. It matters
    // here just when the release asks for it, as the first two rows end the session at 500 ms and
    // 1500 ms alike.
    void tapThreshold_data()
    {
        QTest::addColumn<bool>("respectsTapThreshold");
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<State>("afterRelease");

        // A press that opened the session ends it on release, however short.
        QTest::newRow("short hold opens and ends") << false << 500 << State::finalizing;
        QTest::newRow("long hold opens and ends") << false << 1500 << State::finalizing;
        // With the threshold a tap leaves the session running hands-free.
        QTest::newRow("tap goes hands-free") << true << 500 << State::listening;
        QTest::newRow("just under a second is a tap") << true << 999 << State::listening;
        QTest::newRow("a second is a hold") << true << 1000 << State::finalizing;
        QTest::newRow("long hold ends") << true << 1500 << State::finalizing;
    }

    void tapThreshold()
    {
        QFETCH(bool, respectsTapThreshold);
        QFETCH(int, heldMs);
        QFETCH(State, afterRelease);
        makeManager();
        manager().handlePushToTalkKeyDown(false);
        QCOMPARE(manager().state(), State::listening);
        QVERIFY(m_rig->waitForLog(connectedMessage));
        // The session was opened by a press and not through openConnectedSession, so the answer to
        // the end of the stream has to be attached here.
        DictationManagerRig::finishOnEndOfStream(m_rig->env.connection(0));
        // Moves the manual clock, so 999 and 1000 ms are exact and the test does not wait for real
        // time to pass.
        m_rig->advance(std::chrono::milliseconds(heldMs));
        manager().handlePushToTalkKeyUp(respectsTapThreshold);
        QCOMPARE(manager().state(), afterRelease);
        // The press is over even where a tap leaves the session running; a press still counted as
        // held would confuse the next one.
        QVERIFY(!manager().isHoldingPushToTalk());
    }

    // Covers a press made while a hands-free session already runs. With the flag set, even a 200
    // ms tap ends it; without the flag a tap leaves it alone, and a hold of 1000 ms ends it
    // although the release passes false.
    void pressWhileListeningFinalizesOnRelease_data()
    {
        QTest::addColumn<bool>("finalizesExistingSessionOnRelease");
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<State>("afterRelease");

        QTest::newRow("flag, tap") << true << 200 << State::finalizing;
        QTest::newRow("no flag, tap") << false << 200 << State::listening;
        QTest::newRow("no flag, hold") << false << 1000 << State::finalizing;
    }

    void pressWhileListeningFinalizesOnRelease()
    {
        QFETCH(bool, finalizesExistingSessionOnRelease);
        QFETCH(int, heldMs);
        QFETCH(State, afterRelease);
        makeManager();
        QVERIFY(openConnectedSession());
        manager().handlePushToTalkKeyDown(finalizesExistingSessionOnRelease);
        m_rig->advance(500ms);
        // A key repeat changes nothing, not even the press time.
        manager().handlePushToTalkKeyDown(finalizesExistingSessionOnRelease);
        // Brings the total since the first press to heldMs. For 1000 the steps are 500 and 500 ms,
        // so a repeat that restarted the press would leave just 500 ms and the session would go on
        // listening. For 200 the second step is -300 ms and sets the clock back.
        m_rig->advance(std::chrono::milliseconds(heldMs) - 500ms);
        manager().handlePushToTalkKeyUp(false);
        QCOMPARE(manager().state(), afterRelease);
    }

    // Without the promotion, releasing a press that opened the session ends it, as the
    // tapThreshold rows show. The 3 s hold rules out the explanation that the release was merely
    // taken for a tap.
    void promotionKeepsTheSessionRunningAfterRelease()
    {
        makeManager();
        manager().handlePushToTalkKeyDown(false);
        QVERIFY(m_rig->waitForLog(connectedMessage));
        manager().handlePushToTalkPromotedToHandsFree();
        m_rig->advance(3s);
        manager().handlePushToTalkKeyUp(false);
        QCOMPARE(manager().state(), State::listening);
        QVERIFY(manager().isSessionActive());
    }

    // Follows one text through its three forms: the raw transcript "  um hello world \n", the
    // pasted "hello world " and the stored "hello world". The filler word and outer white space
    // are removed, and the single trailing space is added for the paste but not stored.
    void finishedSessionIsCleanedPastedAndStored()
    {
        makeManager();
        manager().setCurrentUser(dictatingUser());
        QSignalSpy hides(&manager(), &DictationManager::panelHideRequested);
        FakeWebSocketConnection *connection = openConnectedSession();
        QVERIFY(connection);
        DictationManagerRig::commit(connection, u"  um hello"_s);
        DictationManagerRig::commit(connection, u" world \n"_s);
        // Both pieces must have arrived before the session is ended, or the later checks could
        // depend on which came first. The pieces are joined as they are, with no space put between
        // them.
        QTRY_COMPARE(manager().committedTranscript(), u"  um hello world \n"_s);
        // The clock stands still otherwise, so the stored duration has to be exactly these 2500
        // ms.
        m_rig->advance(2500ms);
        manager().toggleHandsFreeDictation();
        QTRY_COMPARE(manager().state(), State::idle);

        QCOMPARE(m_rig->paster->pastes.size(), 1);
        QCOMPARE(m_rig->paster->pastes.front().first, u"hello world "_s);
        // The paste is aimed at the application recorded as frontmost in the rig.
        QCOMPARE(m_rig->paster->pastes.front().second, std::optional(m_rig->frontmost));
        QTRY_COMPARE(m_rig->storedDictations().size(), 1);
        const QJsonObject stored = m_rig->storedDictations().front();
        QCOMPARE(stored.value(u"transcript").toString(), u"hello world"_s);
        QCOMPARE(stored.value(u"duration").toInteger(), 2500);
        QCOMPARE(stored.value(u"model").toString(), u"soniox"_s);
        QVERIFY(hides.count() >= 1);
        // The raw transcript survives the end of the session; cleaning affects the output and not
        // this value.
        QCOMPARE(manager().committedTranscript(), u"  um hello world \n"_s);
        // Twelve bars of 0.06 are the resting waveform, which the audio tests use as their sign
        // that no sound was taken in.
        QCOMPARE(manager().waveformSamples(), QList<double>(12, 0.06));
        QVERIFY(m_rig->waitForLog(u"Dictation finished"_s));
        const LoggedEntry finished = m_rig->logs.entriesWith(u"Dictation finished"_s).front();
        QCOMPARE(finished.metadata.value(u"hasOutput"_s), u"true"_s);
        // The word occurs in the raw text, in the paste and in the stored entry, so a log line
        // quoting one of them would be caught here.
        QVERIFY2(!m_rig->logs.allText().contains(u"hello"_s), "dictated text reached the log");
    }

    // A paste that fails must not cost the user the text: the session ends as failed with a
    // visible reason, and the dictation is stored all the same.
    void pasteWithoutKeyboardAccessIsShownAndStillStored()
    {
        makeManager();
        m_rig->paster->failure = DictationPasteError::Kind::keyboardAccessUnavailable;
        // The expected text comes from the error type itself, so a change of its wording does not
        // break this test.
        const QString reason
            = DictationPasteError(DictationPasteError::Kind::keyboardAccessUnavailable).errorDescription();
        QSignalSpy shows(&manager(), &DictationManager::panelShowRequested);
        QSignalSpy hides(&manager(), &DictationManager::panelHideRequested);
        FakeWebSocketConnection *connection = openConnectedSession();
        QVERIFY(connection);
        DictationManagerRig::commit(connection, u"hello world"_s);
        QTRY_COMPARE(manager().committedTranscript(), u"hello world"_s);
        // Opening the session may already have shown the panel, so the failure is measured as one
        // show more than before.
        const int showsBefore = shows.count();
        manager().toggleHandsFreeDictation();

        QTRY_COMPARE(manager().state(), State::failed);
        QCOMPARE(manager().errorMessage(), reason);
        QCOMPARE(shows.count(), showsBefore + 1);
        QCOMPARE(hides.count(), 0);
        QVERIFY(!manager().isSessionActive());
        QTRY_COMPARE(m_rig->storedDictations().size(), 1);
        QCOMPARE(m_rig->storedDictations().front().value(u"transcript").toString(), u"hello world"_s);

        // The next session takes the failure off the screen, as any failure.
        m_rig->paster->failure.reset();
        // Index 1 asks for the connection of the second session in this test.
        QVERIFY(openConnectedSession(1));
        QCOMPARE(manager().state(), State::listening);
        QCOMPARE(manager().errorMessage(), QString());
    }

    // The same failed paste is handled in two ways. When idle it moves the manager to failed and
    // shows the panel; during a session it must neither change the state nor show the panel again,
    // since that would interrupt a running dictation.
    void pastingTheLastTextWithoutKeyboardAccessIsShownOnlyOutsideASession()
    {
        makeManager();
        m_rig->paster->failure = DictationPasteError::Kind::keyboardAccessUnavailable;
        QSignalSpy shows(&manager(), &DictationManager::panelShowRequested);
        manager().pasteText(u"earlier words "_s);
        QCOMPARE(manager().state(), State::failed);
        QCOMPARE(shows.count(), 1);
        // Back to idle first, so that the session below does not start from the failed state.
        manager().dismissFailure();
        QCOMPARE(manager().state(), State::idle);

        QVERIFY(openConnectedSession());
        const int showsBefore = shows.count();
        manager().pasteText(u"earlier words "_s);
        QCOMPARE(manager().state(), State::listening);
        QCOMPARE(shows.count(), showsBefore);
    }

    // A transcript of just a filler word and spaces cleans down to nothing. The session still
    // finishes normally, but it logs hasOutput as false and neither pastes nor stores an empty
    // entry.
    void emptyTranscriptPastesAndStoresNothing()
    {
        makeManager();
        FakeWebSocketConnection *connection = openConnectedSession();
        QVERIFY(connection);
        DictationManagerRig::commit(connection, u" uh  "_s);
        // Waiting for the raw text proves that it did arrive. Without this the test would also
        // pass on a session that heard nothing, and the cleaning would go untested.
        QTRY_COMPARE(manager().committedTranscript(), u" uh  "_s);
        manager().stopDictation();
        QTRY_COMPARE(manager().state(), State::idle);
        QVERIFY(m_rig->waitForLog(u"Dictation finished"_s));
        QCOMPARE(m_rig->logs.entriesWith(u"Dictation finished"_s).front().metadata.value(u"hasOutput"_s), u"false"_s);
        QVERIFY(m_rig->paster->pastes.isEmpty());
        QVERIFY(m_rig->storedDictations().isEmpty());
    }

    void committedTextDuringFinalizingIsPartOfTheOutput()
    {
        makeManager();
        FakeWebSocketConnection *connection = openConnectedSession();
        QVERIFY(connection);
        DictationManagerRig::commit(connection, u"first"_s);
        QTRY_COMPARE(manager().committedTranscript(), u"first"_s);
        // The proxy's last words come in the same breath as its "finished".
        QObject::disconnect(connection, &FakeWebSocketConnection::messageReceived, connection, nullptr);
        // Takes the place of the answer installed by openConnectedSession, which was just
        // disconnected; with both attached, the proxy would reply twice. An empty payload marks
        // the end of the audio, and the last words must be sent before the finished message.
        QObject::connect(connection, &FakeWebSocketConnection::messageReceived, connection, [connection] {
            if (connection->messages().constLast().payload.isEmpty()) {
                DictationManagerRig::commit(connection, u" last"_s);
                connection->sendText(u"{\"finished\":true}"_s);
            }
        });
        manager().toggleHandsFreeDictation();
        QTRY_COMPARE(manager().state(), State::idle);
        QCOMPARE(m_rig->paster->pastes.size(), 1);
        QCOMPARE(m_rig->paster->pastes.front().first, u"first last "_s);
    }

    // Each row names a way to fail, the message for the user, and whether the card goes away on
    // its own. Among these failures just the missing microphone does.
    void failureMessages_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("shown");
        // Whether the card goes by itself, as a toast does, or stays until it is closed.
        QTest::addColumn<bool>("leavesBySelf");

        QTest::newRow("microphone denied")
            << u"microphone"_s << u"Microphone permission is required for dictation."_s << false;
        QTest::newRow("not started") << u"not started"_s << u"Microphone permission is required for dictation."_s
                                     << false;
        QTest::newRow("capture fails twice") << u"capture"_s << u"Could not start microphone capture."_s << false;
        QTest::newRow("capture finds no microphone twice")
            << u"no microphone"_s
            << u"No microphone was found. Connect one, or turn one on in your system’s sound settings, and try again."_s
            << true;
        // The client also reports "Connection failed: …" to the event handler; the first message stays.
        QTest::newRow("connect fails") << u"connect"_s << u"No internet connection. Check network and try again."_s
                                       << false;
    }

    void failureMessages()
    {
        QFETCH(QString, failure);
        QFETCH(QString, shown);
        QFETCH(bool, leavesBySelf);
        m_rig->microphoneAvailable = failure != u"microphone";
        const bool captureFails = failure == u"capture" || failure == u"no microphone";
        // Two failures are needed because capture is tried a second time; with one, the second try
        // succeeds and the session goes on. The failure without a microphone uses the same count
        // and differs just in its message.
        m_microphone->failingStarts = captureFails ? 2 : 0;
        m_microphone->failsWithoutMicrophone = failure == u"no microphone";
        if (failure == u"connect") {
            // Refusing the token stops the connection before there is a proxy socket, and the user
            // is told about the network and not about the status 503.
            m_rig->env.refuseTokens(503);
        }
        makeManager(failure != u"not started");
        QSignalSpy hides(&manager(), &DictationManager::panelHideRequested);

        manager().handlePushToTalkKeyDown(false);
        // The press reports listening at once, even when the session is bound to fail. Permission,
        // capture and connection problems turn up later, hence the polling on the next line.
        QCOMPARE(manager().state(), State::listening);
        QTRY_COMPARE(manager().state(), State::failed);
        QCOMPARE(manager().errorMessage(), shown);
        QVERIFY(!manager().isSessionActive());
        // Late reports of the failed session change nothing.
        QTest::qWait(50);
        QCOMPARE(manager().state(), State::failed);
        QCOMPARE(manager().errorMessage(), shown);
        QCOMPARE(hides.count(), 0);
        // The start count shows how far the session got: 2 when both capture attempts failed, 1
        // when capture ran and the connection failed, 0 when it stopped at the permission or the
        // manager was not started.
        QCOMPARE(m_microphone->starts, captureFails ? 2 : failure == u"connect" ? 1 : 0);
        if (failure == u"microphone") {
            QCOMPARE(m_rig->permissionManager->audioPermission(), PermissionManagerV2::PermissionStatus::denied);
        } else if (failure != u"not started") {
            QCOMPARE(m_rig->permissionManager->audioPermission(), PermissionManagerV2::PermissionStatus::granted);
        }
        // The usage event belongs to sessions whose capture ran, so of these failures just the
        // refused connection may have sent it.
        QVERIFY(!m_rig->analyticsEvents().contains(u"desktop_dictation"_s) || failure == u"connect");

        // Stops 1 ms before the toast time is up and then completes it, so a card that leaves too
        // early is caught as well as one that leaves too late.
        m_rig->failureClock->advance(DictationManager::failureToastDuration - 1ms);
        QCOMPARE(manager().state(), State::failed);
        m_rig->failureClock->advance(1ms);
        if (leavesBySelf) {
            QCOMPARE(manager().state(), State::idle);
            QCOMPARE(manager().errorMessage(), QString());
            QCOMPARE(hides.count(), 1);
            return;
        }
        // The other failures need something done by the user, so the card stays after the same
        // time until it is dismissed.
        QCOMPARE(manager().state(), State::failed);
        QCOMPARE(manager().errorMessage(), shown);

        // The failure card's close button, then a fresh session as from idle.
        manager().dismissFailure();
        QCOMPARE(manager().state(), State::idle);
        QCOMPARE(manager().errorMessage(), QString());
        QCOMPARE(hides.count(), 1);
    }

    // One service error is no failure for the user: when no audio was received the session goes
    // quietly to idle, and that row passes with its mixed capitals. A lost connection gets the
    // general network message, and the key error is shown as the service wrote it.
    void serviceErrors_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<State>("expected");
        QTest::addColumn<QString>("shown");

        QTest::newRow("no audio received ends quietly")
            << u"No Audio RECEIVED within 10 seconds"_s << State::idle << QString();
        QTest::newRow("lost connection") << u"The Network connection was lost."_s << State::failed
                                         << u"No internet connection. Check network and try again."_s;
        QTest::newRow("invalid key unchanged")
            << u"Invalid API key provided"_s << State::failed << u"Invalid API key provided"_s;
    }

    void serviceErrors()
    {
        QFETCH(QString, error);
        QFETCH(State, expected);
        QFETCH(QString, shown);
        makeManager();
        FakeWebSocketConnection *connection = openConnectedSession();
        QVERIFY(connection);
        // Gives the session text that could be pasted or stored. The checks at the end then show
        // that a service error discards it, in the quiet case too.
        DictationManagerRig::commit(connection, u"unfinished words"_s);
        connection->sendText(QString::fromUtf8(
            QJsonDocument(QJsonObject { { u"error_code"_s, 400 }, { u"error_message"_s, error } }).toJson()));
        QTRY_COMPARE(manager().state(), expected);
        QCOMPARE(manager().errorMessage(), shown);
        QVERIFY(m_rig->paster->pastes.isEmpty());
        QVERIFY(m_rig->storedDictations().isEmpty());
    }

    // The event is tied to capture running, not to the key press. One failed start is made good by
    // the second try and still counts as one use; two failures or a refused permission send
    // nothing.
    void usageEventOnlyOnceCaptureRuns_data()
    {
        QTest::addColumn<bool>("microphoneAvailable");
        QTest::addColumn<int>("failingStarts");
        QTest::addColumn<bool>("sent");

        QTest::newRow("capture runs") << true << 0 << true;
        QTest::newRow("capture runs on the second try") << true << 1 << true;
        QTest::newRow("capture fails") << true << 2 << false;
        QTest::newRow("microphone denied") << false << 0 << false;
    }

    void usageEventOnlyOnceCaptureRuns()
    {
        QFETCH(bool, microphoneAvailable);
        QFETCH(int, failingStarts);
        QFETCH(bool, sent);
        m_rig->microphoneAvailable = microphoneAvailable;
        m_microphone->failingStarts = failingStarts;
        makeManager();
        manager().setCurrentUser(dictatingUser());
        manager().toggleHandsFreeDictation();
        // Rows end in one of two ways, connected or failed, and waiting for either keeps the
        // failing rows from running into the timeout.
        QVERIFY(
            waitUntil([this] { return m_rig->logCount(connectedMessage) == 1 || manager().state() == State::failed; }));
        // Events of one turn go out together on the next: wait for a later one.
        m_rig->analytics->capture(u"test_marker"_s);
        QTRY_VERIFY(m_rig->analyticsEvents().contains(u"test_marker"_s));
        const QStringList events = m_rig->analyticsEvents();
        QCOMPARE(events.count(u"desktop_dictation"_s), sent ? 1 : 0);
        if (sent) {
            // The usage event was captured before the marker, so it is the first one. It has to
            // carry the id of the user set above.
            const QJsonObject event = m_rig->analyticsEventObjects().front();
            QCOMPARE(event.value(u"properties").toObject().value(u"user_id").toInteger(), 31);
        }
    }

    // Buffers of 960 frames at 48 kHz and of 320 at 16 kHz last 20 ms each. The 1024-frame row
    // does not divide a second evenly, which adds a shorter last buffer, and the last row already
    // has the target format.
    void oneSecondOfAudioReachesTheProxy_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<quint32>("framesPerBuffer");

        QTest::newRow("48 kHz 16-bit from the capture") << captureFormat() << quint32(960);
        QTest::newRow("48 kHz float") << AudioFormat { AudioCommonFormat::float32, 48'000, 1, true } << quint32(1024);
        QTest::newRow("16 kHz 16-bit sent as it is") << DictationManager::transcriptionTargetFormat() << quint32(320);
    }

    void oneSecondOfAudioReachesTheProxy()
    {
        QFETCH(AudioFormat, format);
        QFETCH(quint32, framesPerBuffer);
        makeManager();
        FakeWebSocketConnection *connection = openConnectedSession();
        QVERIFY(connection);
        const auto second = qint64(format.sampleRate);
        qint64 frame = 0;
        while (frame < second) {
            // Cuts the last buffer so that exactly one second is delivered. With 1024 frames at 48
            // kHz, 46 full buffers make 47104 frames and the last one holds 896.
            const auto frames = quint32(std::min<qint64>(framesPerBuffer, second - frame));
            deliver(sineBuffer(format, frames, 0.5, frame));
            frame += frames;
        }
        // One second in the target format is 16000 frames of two bytes, 32000 in all. The 256
        // bytes of slack are 128 frames, or 8 ms.
        QVERIFY(waitUntil([&] { return DictationManagerRig::audioBytes(connection) >= 32'000 - 256; }));
        // The wait above ends as soon as the lower bound is reached. This pause lets surplus bytes
        // arrive, so that the upper bound is really tested.
        QTest::qWait(50);
        const qint64 bytes = DictationManagerRig::audioBytes(connection);
        // 16 000 frames of two bytes; a resampler keeps back a few frames of look-ahead.
        QVERIFY2(bytes <= 32'000 && bytes >= 32'000 - 256, qPrintable(QString::number(bytes)));
        // An odd count would mean that a 16-bit sample was cut in two.
        QCOMPARE(bytes % 2, 0);
        // Audio already in the target format has no resampler holding frames back, so nothing may
        // be missing.
        if (format == DictationManager::transcriptionTargetFormat()) {
            QCOMPARE(bytes, 32'000);
        }
        QVERIFY(manager().waveformSamples() != QList<double>(12, 0.06));
    }

    void buffersOfAnEndedSessionAreDropped()
    {
        makeManager();
        FakeWebSocketConnection *connection = openConnectedSession();
        QVERIFY(connection);
        // Queued for the main thread, then the session ends before they are taken.
        deliver(sineBuffer(captureFormat(), 960, 0.5));
        // No event loop turn comes between the delivery and this stop, so the buffer is still
        // queued when its session ends.
        manager().stop();
        QCOMPARE(manager().state(), State::idle);
        // Gives the queued buffer its turn. Checked at once, the byte count would be 0 even if old
        // buffers were still sent on.
        QTest::qWait(50);
        QCOMPARE(DictationManagerRig::audioBytes(connection), 0);
        QCOMPARE(manager().waveformSamples(), QList<double>(12, 0.06));
    }

    void stopDuringFinalizingDropsTheLateTranscript()
    {
        makeManager();
        QSignalSpy hides(&manager(), &DictationManager::panelHideRequested);
        FakeWebSocketConnection *connection = openConnectedSession();
        QVERIFY(connection);
        // Without an answer from the proxy the session stays in finalizing until stop is called.
        QObject::disconnect(connection, &FakeWebSocketConnection::messageReceived, connection, nullptr);
        manager().toggleHandsFreeDictation();
        QCOMPARE(manager().state(), State::finalizing);
        manager().stop();
        QCOMPARE(manager().state(), State::idle);
        QCOMPARE(hides.count(), 1);
        // The stop may already have closed the connection. Where it is still open, late words and
        // a finished message are sent, and they must not bring the ended session back to life.
        if (connection->isOpen()) {
            DictationManagerRig::commit(connection, u"too late"_s);
            connection->sendText(u"{\"finished\":true}"_s);
        }
        QVERIFY(m_rig->waitForLog(u"Cancelled dictation session disconnected transcription"_s));
        QTest::qWait(50);
        QCOMPARE(manager().committedTranscript(), QString());
        QVERIFY(m_rig->paster->pastes.isEmpty());
        QVERIFY(m_rig->storedDictations().isEmpty());
        // The cancel line names the state at the moment of the stop, so it says finalizing
        // although the manager is idle by now.
        const LoggedEntry cancelled = m_rig->logs.entriesWith(u"Cancelling active dictation session"_s).front();
        QCOMPARE(cancelled.metadata.value(u"reason"_s), u"manager_stopped"_s);
        QCOMPARE(cancelled.metadata.value(u"state"_s), u"finalizing"_s);
    }

    // Both rows end idle without a message. With permission granted the session goes on past the
    // check, finds itself cancelled and logs the abort once; when permission is refused that line
    // is not written.
    void cancelBeforeThePermissionCheckEndsSilently_data()
    {
        QTest::addColumn<bool>("microphoneAvailable");
        QTest::addColumn<int>("abortLogs");

        QTest::newRow("granted") << true << 1;
        QTest::newRow("refused") << false << 0;
    }

    void cancelBeforeThePermissionCheckEndsSilently()
    {
        QFETCH(bool, microphoneAvailable);
        QFETCH(int, abortLogs);
        m_rig->microphoneAvailable = microphoneAvailable;
        makeManager();
        manager().handlePushToTalkKeyDown(false);
        // Called in the same turn as the press, before the answer to the permission question can
        // be acted on.
        manager().stop();
        QCOMPARE(manager().state(), State::idle);
        QVERIFY(m_rig->waitForLog(u"Cancelled dictation session disconnected transcription"_s));
        QTest::qWait(50);
        QCOMPARE(m_rig->logCount(u"Dictation session aborted after permissions"_s), abortLogs);
        QCOMPARE(manager().state(), State::idle);
        // A refusal that arrives after the stop belongs to a dead session and must not put up a
        // failure message.
        QCOMPARE(manager().errorMessage(), QString());
        QCOMPARE(m_microphone->starts, 0);
        QVERIFY(m_rig->env.webSockets.handshakes().isEmpty());
    }

    // Press and release fall in one turn, before capture has begun. Unlike a stop, the release
    // leaves the manager in finalizing, and it reaches idle by itself once the session gives up
    // after the permission check. The microphone is not started and no socket is opened.
    void releaseBeforeCaptureEndsWithoutOutput()
    {
        makeManager();
        manager().handlePushToTalkKeyDown(false);
        manager().handlePushToTalkKeyUp(false);
        QCOMPARE(manager().state(), State::finalizing);
        QTRY_COMPARE(manager().state(), State::idle);
        QVERIFY(m_rig->waitForLog(u"Dictation session aborted after permissions"_s));
        QCOMPARE(m_microphone->starts, 0);
        QVERIFY(m_rig->paster->pastes.isEmpty());
        QVERIFY(m_rig->env.webSockets.handshakes().isEmpty());
    }

    void releaseBeforeTheConnectionFinalizesOnceConnected()
    {
        // Opening takes long enough for the release to come first.
        m_rig->env.webSockets.acceptHandshakes(500ms);
        makeManager();
        manager().handlePushToTalkKeyDown(false);
        // Waiting for the start puts the release between the beginning of capture and the delayed
        // connection. Released any sooner, the session would be aborted as in the test above.
        QTRY_COMPARE(m_microphone->starts, 1);
        manager().handlePushToTalkKeyUp(false);
        QCOMPARE(manager().state(), State::finalizing);
        QVERIFY(m_rig->waitForLog(finalizingMessage));
        {
            // The handler is shared with the capture side, so it is read under the lock. Being
            // empty shows that the microphone stops at the release and does not wait for the
            // connection.
            const std::lock_guard lock(m_microphone->mutex);
            QVERIFY2(!m_microphone->handler, "capture still runs after the release");
        }
        FakeWebSocketConnection *connection = m_rig->env.connection(0);
        QVERIFY(connection);
        // Attached by hand, as this session was not opened through openConnectedSession; without
        // it no finished message would come and the state would stay finalizing.
        DictationManagerRig::finishOnEndOfStream(connection);
        QTRY_COMPARE(manager().state(), State::idle);
        QVERIFY(m_rig->waitForLog(connectedMessage));
        // The release came before the connection, yet the ending must run once and not again when
        // the connection opens.
        QCOMPARE(m_rig->logCount(finalizingMessage), 1);
    }

    // The start counts include the first start of the session. A clean restart makes 2, a restart
    // that fails on both tries makes 3, and a finalizing session stays at 1 because it has no more
    // need of a microphone.
    void microphoneChangeRestartsOnlyAListeningCapture_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("failingStarts");
        QTest::addColumn<State>("expected");
        QTest::addColumn<int>("starts");
        QTest::addColumn<bool>("withoutMicrophone");
        QTest::addColumn<QString>("shown");

        QTest::newRow("listening") << State::listening << 0 << State::listening << 2 << false << QString();
        QTest::newRow("listening, restart fails")
            << State::listening << 2 << State::failed << 3 << false << u"Could not start microphone capture."_s;
        QTest::newRow("listening, restart finds no microphone")
            << State::listening << 2 << State::failed << 3 << true
            << u"No microphone was found. Connect one, or turn one on in your system’s sound settings, and try again."_s;
        QTest::newRow("finalizing") << State::finalizing << 0 << State::finalizing << 1 << false << QString();
    }

    void microphoneChangeRestartsOnlyAListeningCapture()
    {
        QFETCH(State, state);
        QFETCH(int, failingStarts);
        QFETCH(State, expected);
        QFETCH(int, starts);
        QFETCH(bool, withoutMicrophone);
        QFETCH(QString, shown);
        makeManager();
        FakeWebSocketConnection *connection = openConnectedSession();
        QVERIFY(connection);
        if (state == State::finalizing) {
            // Held open, so the change lands while the session still finalises.
            QObject::disconnect(connection, &FakeWebSocketConnection::messageReceived, connection, nullptr);
            manager().toggleHandsFreeDictation();
        }
        // Set after the session has opened, so that the failures hit the restart and not the first
        // start.
        m_microphone->failingStarts = failingStarts;
        m_microphone->failsWithoutMicrophone = withoutMicrophone;
        m_rig->microphoneSettings->setDictationMicrophoneUID(u"usb-headset"_s);
        // Lets queued work from the setting change run before the result is compared.
        QCoreApplication::processEvents();
        QCOMPARE(manager().state(), expected);
        QCOMPARE(m_microphone->starts, starts);
        if (expected == State::failed) {
            QCOMPARE(manager().errorMessage(), shown);
            QVERIFY(
                m_rig->waitForLog(u"Active dictation capture failed to restart after microphone setting changed"_s));
            QCOMPARE(m_rig->logs
                         .entriesWith(u"Active dictation capture failed to restart after microphone setting changed"_s)
                         .front()
                         .level,
                AppLogLevel::error);
        }
        if (state == State::listening && expected == State::listening) {
            QVERIFY(m_rig->waitForLog(u"Active dictation capture restarted after microphone setting changed"_s));
        }
    }

    void buildsFromTheRegisteredServices()
    {
        // Both folders lie inside the rig's own, so the real services do not touch the data or
        // settings of the person running the test.
        const AppPaths paths(
            m_rig->folder.filePath(u"data/Kestrelune"_s), m_rig->folder.filePath(u"config/Kestrelune"_s));
        // Declared before the manager and therefore destroyed after it, so the container outlives
        // the manager built from it.
        ServiceContainer container;
        registerServices(container, paths);
        DictationManager registered(DictationManager::Dependencies::fromContainer(container));
        // The manager must use the very repository in the container. A second instance would be a
        // separate object from the one other users of the container get.
        QCOMPARE(registered.dictationsRepository(), container.resolve(servicekey::dictationsRepository));
        // With permission refused, the session ends before capture and connection, so the
        // registered services are wired up without using a real microphone or the network.
        m_rig->microphoneAvailable = false;
        registered.start(m_rig->permissionManager.get());
        registered.toggleHandsFreeDictation();
        QTRY_COMPARE(registered.state(), State::failed);
        QCOMPARE(registered.errorMessage(), u"Microphone permission is required for dictation."_s);
        registered.stop();
    }

    void waveformLevels_data()
    {
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<bool>("silent");

        QTest::newRow("silence") << 0.0 << true;
        QTest::newRow("speech level") << 0.05 << false;
        QTest::newRow("loud") << 0.9 << false;
    }

    void waveformLevels()
    {
        QFETCH(double, amplitude);
        QFETCH(bool, silent);
        const QList<double> levels = DictationManager::waveformLevels(*sineBuffer(captureFormat(), 960, amplitude));
        QCOMPARE(levels.size(), 12);
        for (const double level : levels) {
            QVERIFY(level >= 0 && level <= 1);
            // Silence has to give exactly 0 in all twelve bars, while even the amplitude 0.05 has
            // to lift each bar above 0.
            QCOMPARE(level == 0, silent);
        }
        // An amplitude of 0.9 already fills the bar, so levels are scaled up and then held at 1.
        if (amplitude > 0.5) {
            QCOMPARE(levels.front(), 1.0);
        }
        // A new bar is 0.88 of the new level plus 0.12 of the old one. With 0.5 before, the old
        // share is 0.06, so a level of 1 gives 0.94 and a level of 0 gives 0.06.
        const QList<double> previous(12, 0.5);
        const QList<double> smoothed = DictationManager::smoothWaveform(previous, levels);
        for (qsizetype index = 0; index < 12; ++index) {
            // One is added to both sides because qFuzzyCompare works with relative differences and
            // is unreliable for values near 0.
            QVERIFY(qFuzzyCompare(1 + smoothed[index], 1 + levels[index] * 0.88 + 0.06));
        }
        // A buffer that was not filled with sound still has to give twelve bars, all of them 0, so
        // callers can rely on the length of the list.
        QCOMPARE(DictationManager::waveformLevels(AudioPCMBuffer(captureFormat(), 16)), QList<double>(12, 0.0));
    }
};

KESTRELUNE_TEST_CLASS(DictationManagerTest)

#include "DictationManagerTest.moc"
