/*
 * Checks the Ask AI chat by typing keys, tapping buttons and feeding streamed events from a
 * scripted service, then reading back the view, its message list and the model. Tests of the whole
 * chat build a view over the shared model, while scrolling tests put a bare message list on
 * screen; two tests call the answer-splitting and audio-address functions directly. The rig
 * supplies the model's dependencies, so it is built before the model and released after it.
 * Network, focus and scrolling results arrive through the event loop, which is why many checks
 * poll instead of comparing at once.
 */
#include "ui/askai/AskAIView.h"
#include "askai/conversation/AskAITranscriptionViewModel.h"
#include "askai/conversation/AskAIViewModel.h"
#include "foundation/AppPaths.h"
#include "foundation/UserDefaults.h"
#include "support/AskAITestSupport.h"
#include "support/DictationManagerTestSupport.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/MacMarkdownTextView.h"
#include "ui/SemanticColors.h"
#include "ui/askai/AskAIComposerNativeTextView.h"
#include "ui/askai/AskAIMessageList.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Passing `std::nullopt` means no answer has arrived yet, which is different from an empty answer.
// Together with `isStreaming` set to true it stands for a question still waiting for its first
// words.
AIChatMessage exchange(const QString &question, std::optional<QString> answer, bool isStreaming = false)
{
    AIChatMessage message(question);
    message.answer = std::move(answer);
    message.isStreaming = isStreaming;
    return message;
}

// Questions are numbered from 1 so that rows can be told apart. The answers are all alike, with
// bold text, a paragraph break and a list, so each row has Markdown of several blocks to render.
QList<AIChatMessage> conversation(int count)
{
    QList<AIChatMessage> entries;
    for (int index = 0; index < count; ++index) {
        entries.append(exchange(u"Question %1: what did we agree about the launch?"_s.arg(index + 1),
            u"We agreed to **move the launch** to May.\n\n- Dana owns the budget\n- Lee writes the notes"_s));
    }
    return entries;
}

} // namespace

// Qt Test runs `init` before and `cleanup` after each test function, and again for each row of its
// `_data` function, so rows share no model, rig or flag. Slots ending in `_data` only supply the
// rows.
class AskAIViewTest : public QObject {
    Q_OBJECT

private:
    // Declared ahead of the model so that plain member destruction, which runs in reverse, also
    // releases the model first.
    std::unique_ptr<AskAIConversationRig> m_rig;
    std::unique_ptr<AskAIViewModel> m_model;
    // Stands in for the flag a host window would own. The views read and write it through their
    // `isExpanded` pair, so a test sees a close as this turning false.
    bool m_expanded = true;

    // The view keeps working on `*m_model`, so it has to be gone before `cleanup` releases the
    // model; holding it in a local of the test ensures that. The defaults give a chat of its own,
    // with a history menu and tied to no recording.
    std::unique_ptr<AskAIView> makeView(
        bool isSidePanel = false, bool showsHistoryMenu = true, std::optional<QString> recordingId = std::nullopt)
    {
        AskAIView::Configuration configuration;
        configuration.recordingId = std::move(recordingId);
        configuration.isSidePanel = isSidePanel;
        configuration.transcriptProvider = [] { return QString(); };
        // Both lambdas capture the fixture and not a copy of the flag, so a change made by the
        // test and one made by the view land in the same place.
        configuration.isExpanded = { [this] { return m_expanded; }, [this](const bool &value) { m_expanded = value; } };
        configuration.showsHistoryMenu = showsHistoryMenu;
        configuration.allowsNewThreadCreation = true;
        return std::make_unique<AskAIView>(*m_model, std::move(configuration), nullptr);
    }

    // A list on screen, sized like the dock's message area.
    std::unique_ptr<AskAIMessageList> makeList(const QList<AIChatMessage> &entries, QSize size = QSize(500, 360))
    {
        auto list = std::make_unique<AskAIMessageList>();
        list->resize(size);
        list->setEntries(entries);
        list->show();
        // `QVERIFY` leaves the enclosing function with a bare return, which a function returning a
        // list can't do, so the result is dropped here and the tests' own checks have to notice a
        // list that never appeared.
        static_cast<void>(QTest::qWaitForWindowExposed(list.get()));
        // Gives the event loop a moment for layout work queued by showing the list, so that row
        // positions are settled when the caller reads them.
        QTest::qWait(20);
        return list;
    }

private Q_SLOTS:
    void init()
    {
        // The model is constructed from the rig's dependencies, so this line can't move below the
        // next one.
        m_rig = std::make_unique<AskAIConversationRig>();
        m_model = std::make_unique<AskAIViewModel>(m_rig->viewModelDependencies());
        m_expanded = true;
    }

    void cleanup()
    {
        // Reverse of `init`: the model goes while the service and repository behind its
        // dependencies still exist.
        m_model.reset();
        m_rig.reset();
    }

    // A question typed and sent with Return goes to the service; its streamed answer shows in the list.
    void asksAQuestionAndShowsTheStreamedAnswer()
    {
        const auto view = makeView();
        view->resize(540, 600);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // The test never clicks the composer, so this also checks that the chat takes the keyboard
        // by itself when it opens.
        QTRY_VERIFY(view->composer()->textView()->hasFocus());
        QTest::keyClicks(view->composer()->textView(), u"What did we decide?"_s);
        QCOMPARE(m_model->inputText(), u"What did we decide?"_s);
        QVERIFY(view->actionButton()->isEnabled());
        QTest::keyClick(view->composer()->textView(), Qt::Key_Return);
        // The request leaves through the event loop, so the stream shows up some time after the
        // key press and has to be polled for.
        QTRY_COMPARE(m_rig->service.eventStreams().size(), 1);
        ServerSentEventStream *stream = m_rig->service.eventStreams().first();
        QCOMPARE(stream->request().jsonBody().object().value(u"question"_s).toString(), u"What did we decide?"_s);
        // The composer is emptied by sending, not by the answer: nothing has been streamed back at
        // this point.
        QCOMPARE(view->composer()->text(), QString());

        QTRY_COMPARE(view->messageList()->rows().size(), 1);
        // This pointer is read until the stream has ended, so the list has to update the row in
        // place while the answer grows.
        AskAIMessageRow *row = view->messageList()->rows().first();
        QTRY_VERIFY(row->showsTypingIndicator());
        QVERIFY(!view->actionButton()->isEnabled() || m_model->inputText().isEmpty());

        // Two events go out in one write, so the client has to separate them itself. The first
        // carries thread number 17, and the text in the second is what ends the typing indicator.
        stream->sendRaw(statusBlock(u"started"_s, 17, 0) + contentBlock(u"We moved"_s));
        QTRY_COMPARE(row->answerView()->lastText(), std::optional<QString>(u"We moved"_s));
        QVERIFY(!row->showsTypingIndicator());
        // A content event carries the whole answer so far, not an addition. After "We moved" the
        // next one replaces it; appending would give "We movedWe moved the launch to May."
        stream->sendRaw(contentBlock(u"We moved the launch to May."_s) + statusBlock(u"finished"_s, 17, 4));
        stream->end();
        QTRY_COMPARE(row->answerView()->lastText(), std::optional<QString>(u"We moved the launch to May."_s));
        QTRY_VERIFY(!m_model->isSending());
        // The divider and the new chat button belong to a chat that has messages; in an empty one
        // the button stays hidden, as `historyMenuAndNewChatFollowTheConversation` checks.
        QVERIFY(view->divider()->isVisible());
        QVERIFY(view->newChatButton()->isVisible());
    }

    // A question asked after a failure line follows it in the same chat: the earlier question and its
    // failure line stay in view above it, not scrolled away as if a new chat had begun.
    void aFollowUpAfterAFailureLineKeepsItInView()
    {
        // The first question gets a complete response that names thread 17 and then ends without
        // any text, which is what produces the failure line. A routed response isn't counted among
        // `eventStreams()`, so the follow-up, on a path with no route here, is the first stream
        // there.
        m_rig->service.route("POST", u"/api/ai-chat-thread/v2/stream"_s)
            .respond(HttpResponse::of(200, statusBlock(u"started"_s, 17, 0), "text/event-stream"));
        // Has to be registered before the warning is logged. It also works as a check, since Qt
        // Test fails the function if the announced message never comes.
        QTest::ignoreMessage(QtWarningMsg, "Ask AI answer cut off: the stream ended without any answer text");
        const auto view = makeView();
        view->resize(540, 600);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_VERIFY(view->composer()->textView()->hasFocus());
        QTest::keyClicks(view->composer()->textView(), u"What did the orchestra play?"_s);
        QTest::keyClick(view->composer()->textView(), Qt::Key_Return);
        const QString failureLine = u"Error: Streaming failed: The connection to the server was lost."_s;
        QTRY_COMPARE(view->messageList()->rows().size(), 1);
        AskAIMessageRow *failed = view->messageList()->rows().first();
        QTRY_COMPARE(failed->answerView()->lastText(), std::optional<QString>(failureLine));
        // The follow-up waits until the failed send is over, so that Return starts a new request
        // instead of meeting one still in progress.
        QTRY_VERIFY(!m_model->isSending());

        QTest::keyClicks(view->composer()->textView(), u"And the encore?"_s);
        QTest::keyClick(view->composer()->textView(), Qt::Key_Return);
        QTRY_COMPARE(m_rig->service.eventStreams().size(), 1);
        // The 17 in the path comes from the status event of the failed answer. It shows that the
        // thread number outlives the failure and that the follow-up joins that chat.
        QCOMPARE(m_rig->service.eventStreams().first()->request().rawPath, "/api/ai-chat-thread/v2/stream/17/message");
        QTRY_COMPARE(view->messageList()->rows().size(), 2);
        QScrollBar *bar = view->messageList()->verticalScrollBar();
        // Scrolling has to come to rest first, because the visible rectangle below is worked out
        // from the bar's value.
        QTRY_COMPARE(bar->value(), bar->maximum());
        // The same pointer means that the earlier row was kept, not rebuilt, when the second
        // question was added.
        QCOMPARE(view->messageList()->rows().first(), failed);
        QCOMPARE(failed->answerView()->lastText(), std::optional<QString>(failureLine));
        // Row geometry is in the coordinates of the scrolled content, so the viewport is moved
        // down by the bar's value to match. With the bar at 120 and a viewport 400 high, rows
        // between 120 and 519 are in view.
        const QRect visible(QPoint(0, bar->value()), view->messageList()->viewport()->size());
        QVERIFY2(visible.contains(failed->geometry()), "the earlier question and its failure line left the view");
        AskAIMessageRow *followUp = view->messageList()->rows().last();
        QCOMPARE(followUp->message().question(), u"And the encore?"_s);
        QVERIFY(followUp->geometry().top() >= failed->geometry().bottom());
        // The bubble's rectangle is relative to its row, hence the added row origin. Only the
        // bubble has to be in view, as the row itself also holds the room for the answer.
        QVERIFY(visible.contains(followUp->geometry().topLeft() + followUp->questionBubbleRect().bottomRight()));
        // Ends the stream this test left open, before the view, the model and the rig are
        // released.
        m_rig->service.eventStreams().first()->end();
    }

    // The target is given by name because rows are made before any view exists; the test turns the
    // name into that view's widget.
    void tabLeavesTheComposerForTheNextControl_data()
    {
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<QString>("reached");
        QTest::newRow("Tab") << false << u"filters"_s;
        QTest::newRow("Shift+Tab") << true << u"close"_s;
    }

    // As in the note editors, Tab moves on from the question to the filters beside it and Shift+Tab back
    // to the header; neither types a tab into the question, which keeps its words.
    void tabLeavesTheComposerForTheNextControl()
    {
        QFETCH(bool, backwards);
        QFETCH(QString, reached);
        const auto view = makeView();
        view->resize(540, 600);
        view->show();
        // Waits for an active window and not merely an exposed one, since keyboard focus follows
        // the active window.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QTRY_VERIFY(view->composer()->textView()->hasFocus());
        QTest::keyClicks(view->composer()->textView(), u"What did we decide"_s);
        QTRY_VERIFY(view->isInputFocused());
        // What the typing left for the next turn of the event loop runs before a person's next key.
        QCoreApplication::processEvents();

        QTest::keyClick(view->composer()->textView(), Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);

        // The focus move is compared at once because it happens while the key is handled, whereas
        // `isInputFocused` is polled at the end since it may catch up a little later.
        QWidget *expected = reached == u"filters"_s ? view->filtersButton() : view->closeButton();
        QCOMPARE(view->focusWidget(), expected);
        QCOMPARE(view->composer()->text(), u"What did we decide"_s);
        QCOMPARE(m_model->inputText(), u"What did we decide"_s);
        QTRY_VERIFY(!view->isInputFocused());
    }

    // The stopping row differs from both others: the placeholder is already the ordinary one, but
    // the text stays locked until the last words of the recording are in.
    void placeholderAndEditingFollowVoiceInput_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<bool>("editable");
        QTest::newRow("typing") << false << false << u"Ask anything"_s << true;
        QTest::newRow("recording") << true << false << u"Recording audio..."_s << false;
        QTest::newRow("stopping") << false << true << u"Ask anything"_s << false;
    }

    void placeholderAndEditingFollowVoiceInput()
    {
        QFETCH(bool, recording);
        QFETCH(bool, stopping);
        QFETCH(QString, placeholder);
        QFETCH(bool, editable);
        const auto view = makeView();
        // The voice state is set directly, so no microphone is needed. The checks don't wait,
        // which requires the view to follow these setters within the call.
        view->transcriptionViewModel().setRecording(recording);
        view->transcriptionViewModel().setStoppingTransciption(stopping);
        QCOMPARE(view->composer()->placeholder(), placeholder);
        QCOMPARE(view->composer()->isEditable(), editable);
        // The button stays usable while recording, since it is what stops the microphone, and is
        // blocked only while a stop is under way.
        QCOMPARE(view->actionButton()->isEnabled(), !stopping);
    }

    // While recording, the live transcript fills the composer; closing drops it and leaves typed text.
    void closingWhileRecordingClearsTheLiveTranscript()
    {
        const auto view = makeView();
        AskAITranscriptionViewModel &voice = view->transcriptionViewModel();
        voice.setRecording(true);
        // The composer shows committed text followed directly by partial text. The space at the
        // end of "Summarise " is what separates the two parts in "Summarise the call".
        voice.setCommittedTranscript(u"Summarise "_s);
        voice.setPartialTranscript(u"the call"_s);
        QCOMPARE(m_model->inputText(), u"Summarise the call"_s);
        view->close();
        QVERIFY(!m_expanded);
        QCOMPARE(m_model->inputText(), QString());
        QVERIFY(!voice.isRecording());

        m_expanded = true;
        // Setting the flag sends no signal, so the view has to be told to read it again before it
        // can be closed a second time.
        view->refresh();
        m_model->setInputText(u"typed"_s);
        view->close();
        // Nothing was being recorded at this close, so the text counts as typed and is kept.
        QCOMPARE(m_model->inputText(), u"typed"_s);
    }

    // With a microphone the round button takes a spoken question: the live text fills the composer,
    // and the second tap stops the microphone and leaves the final text there to be sent.
    void aSpokenQuestionFillsTheComposer()
    {
        // These locals are declared ahead of the view so that they outlive it: the configuration
        // captures several by reference, and the service it creates talks to this proxy.
        ProxyEnvironment proxy;
        QTemporaryDir folder;
        const auto defaults = std::make_shared<UserDefaults>(folder.filePath(u"defaults.json"_s));
        // All three probes answer yes, so permission is already granted when the view asks and the
        // system is not consulted.
        PermissionManagerV2 permissions(
            PermissionManagerV2::Probes { [] { return true; }, [] { return true; }, [] { return true; } });
        // Shared between the test and whatever microphone the view creates, which lets the test
        // look at the capture state after the microphone has been stopped.
        const auto script = std::make_shared<MicrophoneScript>();

        AskAIView::Configuration configuration;
        configuration.transcriptProvider = [] { return QString(); };
        configuration.isExpanded = { [this] { return m_expanded; }, [this](const bool &value) { m_expanded = value; } };
        configuration.spokenQuestions = [&] {
            SonioxDictationService::Dependencies service;
            service.apiClient = proxy.apiClient;
            service.defaults = defaults;
            service.proxyRoot = proxy.proxyRoot();
            AskAITranscriptionViewModel::Dependencies dependencies;
            dependencies.transcriptionService = SonioxDictationService::create(std::move(service));
            dependencies.makeAudioCapture = [script] { return std::make_unique<ScriptedMicrophone>(script); };
            dependencies.permissionManager = &permissions;
            return dependencies;
        };
        const auto view = std::make_unique<AskAIView>(*m_model, std::move(configuration), nullptr);
        view->resize(540, 600);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(view->transcriptionViewModel().hasMicrophonePermission());
        QVERIFY(view->actionButton()->isEnabled());

        view->tapActionButton();
        QTRY_VERIFY(view->transcriptionViewModel().isRecording());
        QCOMPARE(view->composer()->placeholder(), u"Recording audio..."_s);
        // The first connection opened through the proxy is the one this recording uses; the test
        // plays the speech service on it.
        FakeWebSocketConnection *connection = proxy.connection(0);
        QVERIFY(connection);
        DictationManagerRig::commit(connection, u"Summarise the call"_s);
        QTRY_COMPARE(m_model->inputText(), u"Summarise the call"_s);

        // Must come before the second tap. The tap ends the audio stream, and the fake service has
        // to know by then that it should answer with its finish, or the stop would go on waiting.
        DictationManagerRig::finishOnEndOfStream(connection);
        view->tapActionButton();
        QTRY_VERIFY(!view->transcriptionViewModel().isStoppingTransciption());
        QVERIFY(!view->transcriptionViewModel().isRecording());
        QVERIFY(!view->transcriptionViewModel().isCapturing());
        QCOMPARE(m_model->inputText(), u"Summarise the call"_s);
        // The handler is guarded by the script's mutex because the capture side uses it too. An
        // empty handler shows that the microphone has let go of its callback.
        const std::lock_guard lock(script->mutex);
        QVERIFY(!script->handler);
    }

    void historyMenuAndNewChatFollowTheConversation()
    {
        const auto view = makeView();
        // The view is never shown here, so `isVisible()` would be false for all of its children.
        // `isVisibleTo` asks whether the button would appear if the view did.
        QVERIFY(!view->historyButton()->isVisibleTo(view.get()));
        QCOMPARE(view->titleLabel()->text(), m_model->selectedThreadTitle());
        QVERIFY(!view->newChatButton()->isVisibleTo(view.get()));

        // Without the history menu the title is a fixed sentence and no longer the selected
        // thread's title.
        const auto note = makeView(false, false);
        QCOMPARE(note->titleLabel()->text(), u"Chat with this note."_s);
    }

    // Only the row whose message changed renders again: the others keep their documents.
    void aStreamedAnswerRendersOnlyItsOwnRow()
    {
        QList<AIChatMessage> entries = conversation(5);
        entries.last().answer = u"Partial"_s;
        entries.last().isStreaming = true;
        const auto list = makeList(entries);
        // Rendering gives a text view a new document, so the document pointers taken before the
        // update show afterwards which rows were rendered.
        QList<const QTextDocument *> documents;
        for (AskAIMessageRow *row : list->rows()) {
            documents.append(row->answerView()->textView()->document());
        }
        entries.last().answer = u"Partial answer, now longer"_s;
        list->setEntries(entries);
        // The loop stops one short of the end: with five entries rows 0 to 3 must keep their
        // documents, and row 4, the one still streaming, must not.
        for (qsizetype index = 0; index + 1 < list->rows().size(); ++index) {
            QCOMPARE(list->rows().at(index)->answerView()->textView()->document(), documents.at(index));
        }
        QVERIFY(list->rows().last()->answerView()->textView()->document() != documents.last());
    }

    // A growing answer keeps every piece but its last, and never cuts inside a code block.
    void cutsAGrowingAnswerOnlyAtItsEnd()
    {
        const QString paragraph = u"The launch moves to May and Dana owns the budget. "_s.repeated(30) + u"\n\n"_s;
        // The block holds 200 blank lines. Each would pass for a paragraph break outside a fence,
        // so a splitter that ignores fences would cut here.
        const QString fence = u"```\n"_s + u"code line\n\n"_s.repeated(200) + u"```\n\n"_s;
        const QString answer = paragraph + fence + paragraph.repeated(3) + u"- last item"_s;
        QStringList previous;
        // Replays the answer as it grows, at lengths 1, 98, 195 and so on. The step is unrelated
        // to the text's structure, so the ends fall inside words, fences and list items alike. The
        // last length is 8149 of 8228 characters; the full answer is split after the loop.
        for (qsizetype end = 1; end <= answer.size(); end += 97) {
            const QStringList chunks = askAIAnswerChunks(answer.left(end));
            // The last piece is left out because it may still grow or be divided. On the first
            // pass `previous` is empty and the signed comparison 1 < 0 skips the loop.
            for (qsizetype index = 0; index + 1 < previous.size(); ++index) {
                QCOMPARE(chunks.at(index), previous.at(index));
            }
            previous = chunks;
        }
        const QStringList chunks = askAIAnswerChunks(answer);
        QVERIFY(chunks.size() >= 3);
        for (const QString &chunk : chunks) {
            // A cut inside the code block would leave one fence mark in each of two pieces, and
            // both counts would be odd.
            QCOMPARE(chunk.count(u"```"_s) % 2, 0);
        }
        // An empty answer still gives one piece, an empty one, so callers can rely on there being
        // a last piece.
        QCOMPARE(askAIAnswerChunks(QString()), QStringList { QString() });
    }

    void theLastRowFillsTheListAtEachHeight_data()
    {
        QTest::addColumn<QString>("earlierAnswer");
        QTest::addColumn<bool>("keepsTheEarlierInView");
        QTest::newRow("an earlier exchange taller than half the list")
            << u"We agreed to move the launch to May.\n\n"_s.repeated(8) << false;
        QTest::newRow("a short earlier exchange") << u"Error: Streaming failed: The connection was lost."_s << true;
    }

    // Scrolled to the end, the newest question stands at the top of the list with the rest of it free
    // for its answer, below an earlier exchange short enough to stay in view; made shorter or taller,
    // the list stays at its end with the question in view and nothing below its room.
    void theLastRowFillsTheListAtEachHeight()
    {
        QFETCH(QString, earlierAnswer);
        QFETCH(bool, keepsTheEarlierInView);
        const auto list = makeList(
            { exchange(u"What did we decide?"_s, earlierAnswer), exchange(u"And then?"_s, std::nullopt, true) },
            QSize(500, 360));
        QScrollBar *bar = list->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());
        // Moves the row from content to viewport coordinates, where a top of 0 or more means that
        // its beginning is in view.
        const QRect earlier = list->rows().first()->geometry().translated(0, -bar->value());
        QCOMPARE(earlier.top() >= 0, keepsTheEarlierInView);
        // The first pass leaves the size as it was; the next two shrink and then grow the same
        // list, so each starts from the scroll position the previous height left.
        for (const int height : { 360, 200, 420 }) {
            list->resize(500, height);
            QTRY_COMPARE(list->viewport()->height(), height);
            QCOMPARE(bar->value(), bar->maximum());
            AskAIMessageRow *newestRow = list->rows().last();
            const QRect newest = newestRow->geometry().translated(0, -bar->value());
            QVERIFY2(newest.top() >= -AskAIMessageList::topPadding
                    && newest.top() + newestRow->questionBubbleRect().bottom() < height,
                qPrintable(u"the newest question stands at %1 in a list %2 high"_s.arg(newest.top()).arg(height)));
            // `QRect::bottom()` is top plus height minus one, so in a list 360 high the last pixel
            // line is 359. The row ends at 358, one line above it, which shows that its room was
            // recalculated for this height.
            QCOMPARE(newest.bottom(), height - 2);
            QVERIFY(!list->showsScrollButton());
        }
    }

    // The two rows put the limit for being near the end between 79 and 81 and expect the button to
    // appear on its far side.
    void scrollToBottomFollowsTheDistanceFromTheEnd_data()
    {
        QTest::addColumn<int>("scrolledUp");
        QTest::addColumn<bool>("nearBottom");
        QTest::newRow("79 up") << 79 << true;
        QTest::newRow("81 up") << 81 << false;
    }

    void scrollToBottomFollowsTheDistanceFromTheEnd()
    {
        QFETCH(int, scrolledUp);
        QFETCH(bool, nearBottom);
        const auto list = makeList(conversation(6));
        // Six exchanges make the list long enough to scroll up by 81; with a shorter range the bar
        // would stop at 0, still near the end.
        QScrollBar *bar = list->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());
        bar->setValue(bar->maximum() - scrolledUp);
        QCOMPARE(list->isNearBottom(), nearBottom);
        QCOMPARE(list->showsScrollButton(), !nearBottom);
        QCOMPARE(list->scrollButton()->isVisible(), !nearBottom);
    }

    void aNewExchangeScrollsOnlyWhenAtTheEnd()
    {
        QList<AIChatMessage> entries = conversation(4);
        const auto list = makeList(entries);
        QScrollBar *bar = list->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());

        // At the end: the new exchange is scrolled to.
        entries.append(exchange(u"One more?"_s, std::nullopt, true));
        list->setEntries(entries);
        QTRY_COMPARE(bar->value(), bar->maximum());
        QVERIFY(!list->showsScrollButton());

        // Away from it: the list stays put and offers the button.
        bar->setValue(0);
        entries.append(exchange(u"And another?"_s, std::nullopt, true));
        list->setEntries(entries);
        // Polling can't show that something doesn't happen, since the value is 0 from the start.
        // The fixed wait leaves time for an unwanted scroll to take place.
        QTest::qWait(400);
        QCOMPARE(bar->value(), 0);
        QVERIFY(list->showsScrollButton());
        list->scrollButton()->click();
        // The button's scroll is polled for, and the button has to hide once the end is reached.
        QTRY_COMPARE(bar->value(), bar->maximum());
        QTRY_VERIFY(!list->showsScrollButton());

        // Emptied by a new chat: no button, wherever the list stood.
        bar->setValue(0);
        list->setEntries({});
        QVERIFY(!list->showsScrollButton());
    }

    void aSingleExchangeNeverShowsTheButton()
    {
        const auto list = makeList({});
        // The exchange is added to a list already on screen and empty, the same step a first
        // question takes.
        list->setEntries({ exchange(u"Only?"_s, u"Yes."_s) });
        QTest::qWait(50);
        QVERIFY(!list->showsScrollButton());
        QVERIFY(list->isNearBottom());
    }

    void audioAddressesOpenOnlyUnderTheAddressRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inside");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("blank") << u"   "_s << false << false;
        // For web addresses the rows expect `https` to any host, but plain `http` only to the
        // loopback address.
        QTest::newRow("https") << u"https://cdn.example.com/a.m4a"_s << false << true;
        QTest::newRow("http elsewhere") << u"http://example.com/a.m4a"_s << false << false;
        QTest::newRow("http loopback") << u"http://127.0.0.1:8080/a.m4a"_s << false << true;
        QTest::newRow("other scheme as a path") << u"file:///etc/passwd"_s << false << false;
        QTest::newRow("file outside") << u"/etc/hostname"_s << false << false;
        QTest::newRow("file inside") << u"audio.m4a"_s << true << true;
        // The joined path begins with the support folder's own text, yet its dots lead out of that
        // folder. The rule therefore has to resolve the path before comparing it.
        QTest::newRow("escape from inside") << u"../../../etc/hostname"_s << true << false;
    }

    void audioAddressesOpenOnlyUnderTheAddressRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, inside);
        QFETCH(bool, allowed);
        QTemporaryDir home;
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        // Has to be set before `AppPaths::standard()` is asked, so that the support folder lies in
        // the temporary directory and the user's own data is left alone.
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        const QString support = AppPaths::standard().supportFolder();
        QVERIFY(QDir().mkpath(support));
        QFile file(support + u"/audio.m4a"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const std::optional<QUrl> address = askAIAudioAddress(inside ? support + u'/' + text : text);
        // The address was worked out while the temporary folder was in force. The variable is put
        // back before the comparison because a failed `QCOMPARE` returns at once.
        qputenv("XDG_DATA_HOME", previous);
        QCOMPARE(address.has_value(), allowed);
    }

    void rendersEachState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("empty") << u"empty"_s;
        QTest::newRow("conversation") << u"conversation"_s;
        QTest::newRow("pending") << u"pending"_s;
        QTest::newRow("error") << u"error"_s;
        QTest::newRow("after a failure line") << u"after a failure line"_s;
        QTest::newRow("recording") << u"recording"_s;
    }

    void rendersEachState()
    {
        QFETCH(QString, state);
        const bool isError = state == u"error"_s;
        if (isError) {
            // The route is in place before the view exists, because a view with a recording id
            // looks for its thread once shown, and that request is the one meant to fail.
            m_rig->service.route("POST", u"/api/ai-chat-thread/recording/ask"_s).respond(HttpResponse::of(503));
        }
        // Both appearances run within one row, so they share the model and the rig; `init` doesn't
        // run between them.
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            const auto view = isError ? makeView(false, false, u"rec-1"_s) : makeView();
            if (state != u"empty"_s && !isError) {
                QList<AIChatMessage> entries = conversation(2);
                if (state == u"pending"_s) {
                    entries.append(exchange(u"And the budget?"_s, std::nullopt, true));
                }
                if (state == u"after a failure line"_s) {
                    // Replaces the two ordinary exchanges instead of adding to them, so this state
                    // also ends with two entries.
                    entries = { exchange(u"What did the orchestra play?"_s,
                                    u"Error: Streaming failed: The connection to the server was lost."_s),
                        exchange(u"And the encore?"_s, std::nullopt, true) };
                }
                m_rig->repository->activateThread(u"12"_s);
                // Empties the thread before filling it, so that the dark pass doesn't add to what
                // the light pass stored. Otherwise a conversation could reach four entries where
                // two are expected.
                m_rig->repository->setMessages(u"12"_s, {});
                for (const AIChatMessage &entry : entries) {
                    m_rig->repository->appendEntry(entry, u"12"_s);
                }
            }
            if (isError) {
                view->show();
                QTRY_VERIFY(m_model->errorMessage().has_value());
                QTRY_VERIFY(!m_model->isResolvingThread());
            }
            if (state == u"recording"_s) {
                view->transcriptionViewModel().setRecording(true);
                view->transcriptionViewModel().setCommittedTranscript(u"What did Dana say about"_s);
            }
            // Messages travel from the repository to the model, so the count is awaited before the
            // height is measured: 0 for empty and error, 3 for pending, 2 for the rest.
            QTRY_COMPARE(
                m_model->entries().size(), state == u"empty"_s || isError ? 0 : (state == u"pending"_s ? 3 : 2));
            view->resize(540, view->preferredHeight(540));
            const QImage image = renderScreen(
                *view, appearance, u"askai-screen-"_s + state, QSize(540, std::max(200, view->preferredHeight(540))));
            QVERIFY(!image.isNull());
            const SemanticColors colors = SemanticColors::forAppearance(appearance);
            const qreal scale = image.devicePixelRatio();
            // Widget geometry is in logical pixels and the image in device pixels. At a scale of
            // 2, a panel 500 wide covers 1000 columns of the image, hence the multiplication
            // below.
            const QRect panel = view->panel()->geometry();
            QVERIFY2(drawnShare(image, colors.windowBackground, QRect(panel.topLeft() * scale, panel.size() * scale))
                    > 0.005,
                qPrintable(state));
            m_rig->repository->removeIdleThreads();
        }
    }
};

KESTRELUNE_TEST_CLASS(AskAIViewTest)

#include "AskAIViewTest.moc"
