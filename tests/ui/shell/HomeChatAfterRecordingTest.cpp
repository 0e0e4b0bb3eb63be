/*
 * Follows the chat on Home through a recording: it is opened, the recording moves it to the note's
 * thread, and once the note is gone its own conversation must be back. One test asks a question
 * afterwards and reads the request to see which thread it went to; the other renders the window in
 * both looks. The chat service is scripted with event streams and fixed threads, where 17 belongs
 * to Home and 900 to the note. Both tests wait for 900 to become active before they end the
 * recording.
 */
#include "SignedInFrameRig.h"

#include "notes/NavigationCoordinator.h"
#include "support/ScreenRendering.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "ui/askai/AskAICollapsedDockView.h"
#include "ui/askai/AskAIComposerNativeTextView.h"
#include "ui/askai/AskAIContainerView.h"
#include "ui/askai/AskAIView.h"
#include "ui/notes/detail/MacNotesDetailView.h"

#include <QApplication>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTest>
#include <QVariantAnimation>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// A recording opens its note, whose chat is about that note alone. Back on Home, the chat is about
// all notes again: it shows its own conversation, asks in it (or in a new thread), never in the
// note's, and its card has its usual height with the composer at its foot.
class HomeChatAfterRecordingTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<SignedInFrameRig> m_rig;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    void init()
    {
        m_rig = std::make_unique<SignedInFrameRig>(*m_bus);
        // A failure here in init() keeps the test function from running, so the tests can rely on
        // a signed-in user.
        QVERIFY(m_rig->auth->isAuthenticated());
    }

    void cleanup() { m_rig.reset(); }
    void cleanupTestCase() { m_bus.reset(); }

    void asksAboutAllNotesAgain_data()
    {
        // Two ways of ending the recording, with and without an earlier conversation, make the
        // four rows.
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("askedBefore");
        QTest::newRow("cancelled, new chat") << true << false;
        QTest::newRow("cancelled, after a question") << true << true;
        QTest::newRow("stopped, new chat") << false << false;
        QTest::newRow("stopped, after a question") << false << true;
    }

    void asksAboutAllNotesAgain()
    {
        QFETCH(bool, cancelled);
        QFETCH(bool, askedBefore);
        FakeHttpService &chatService = m_rig->askAI.service;
        // Starting the recording gives the note thread 900. The thread request and the history
        // below both know 17, so after the note the chat can load its conversation again and find
        // the title "Hiring" for it.
        chatService.route("POST", u"/api/ai-chat-thread/recording/ask"_s)
            .respond(HttpResponse::json(threadJSON(900, {})));
        const QJsonObject earlier { { u"id"_s, 1 }, { u"question"_s, u"Who is hiring?"_s },
            { u"answer"_s, u"Two engineers."_s }, { u"created_at"_s, u"2024-05-01"_s },
            { u"updated_at"_s, u"2024-05-01"_s } };
        chatService.route("GET", u"/api/ai-chat-thread/17"_s).respond(HttpResponse::json(threadJSON(17, { earlier })));
        chatService.route("GET", u"/api/ai-chat-thread"_s)
            .respond(
                HttpResponse::json(QJsonArray { historyItem(17, u"Hiring"_s), historyItem(900, u"Untitled note"_s) }));
        MainSplitView frame(m_rig->dependencies());
        frame.resize(1000, 720);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        MainContainerView &container = frame.container();
        AskAIViewModel &model = container.askAIViewModel();
        AskAIView *chat = container.askAIContainer()->askAIView();
        // Having the focus is part of what is checked, since keys sent straight to the widget
        // would arrive without it. A failing QTRY_VERIFY leaves the lambda, not the test: the
        // failure is recorded, but the lines after the call still run.
        const auto ask = [chat](const QString &question) {
            QTRY_VERIFY(chat->composer()->textView()->hasFocus());
            QTest::keyClicks(chat->composer()->textView(), question);
            QTest::keyClick(chat->composer()->textView(), Qt::Key_Return);
        };
        QTest::mouseClick(chat->collapsedDock()->openButton(), Qt::LeftButton);
        QTRY_VERIFY(container.isAskAIExpanded());
        if (askedBefore) {
            ask(u"Who is hiring?"_s);
            QTRY_COMPARE(chatService.eventStreams().size(), 1);
            ServerSentEventStream *first = chatService.eventStreams().constFirst();
            // The number 17 in the status events is how the chat learns its thread; the model then
            // holds it as the text "17".
            first->sendRaw(statusBlock(u"started"_s, 17, 0) + contentBlock(u"Two engineers."_s)
                + statusBlock(u"finished"_s, 17, 1));
            first->end();
            QTRY_VERIFY(!model.isSending());
            QTRY_COMPARE(model.resolvedThreadId(), std::optional<QString>(u"17"_s));
        }
        // Heights change while the card opens; measured in mid-animation, the composer's height
        // could not be compared with the later one.
        QTRY_COMPARE(chat->expansionAnimation()->state(), QAbstractAnimation::Stopped);
        const int composerHeight = chat->composer()->height();
        // This is 1 after an earlier question and 0 in a new chat. The last question is then
        // recognised as one stream more.
        const qsizetype streamsBefore = chatService.eventStreams().size();

        m_rig->recording.startRecording();
        QVERIFY(qobject_cast<MacNotesDetailView *>(container.noteDetail()) != nullptr);
        // Makes sure the chat really went over to the note's thread, without which coming back
        // would prove nothing.
        QTRY_COMPARE(m_rig->askAI.repository->activeThreadId().value(), std::optional<QString>(u"900"_s));
        if (cancelled) {
            waitForTask(m_rig->recorder().cancelRecording());
        } else {
            // The upload answers are in place before stopRecording() runs, because the test then
            // waits for it to end.
            m_rig->recording.answerUploads();
            waitForTask(m_rig->recorder().stopRecording(false));
            frame.activateWindow();
            // A stopped recording leaves its note open, so Escape closes it; a cancelled one takes
            // its note away by itself.
            QTest::keyClick(container.noteDetail(), Qt::Key_Escape);
        }
        QTRY_VERIFY(container.noteDetail() == nullptr);
        // The same chat widget is used again, so something left over from the note would show in
        // the checks below.
        QCOMPARE(container.askAIContainer()->askAIView(), chat);
        QTRY_VERIFY(chat->isVisible());

        // Its own conversation again, under its own title, at the height the card asks for.
        QTRY_VERIFY(m_rig->askAI.repository->activeThreadId().value() != std::optional<QString>(u"900"_s));
        if (askedBefore) {
            QTRY_COMPARE(model.entries().size(), 1);
            QCOMPARE(model.entries().constFirst().question(), u"Who is hiring?"_s);
        } else {
            QVERIFY(model.entries().isEmpty());
        }
        QTRY_COMPARE(model.selectedThreadTitle(), askedBefore ? u"Hiring"_s : u"New chat"_s);
        QTRY_COMPARE(chat->height(), chat->preferredHeight(chat->width()));
        QCOMPARE(chat->composer()->height(), composerHeight);

        frame.activateWindow();
        ask(u"What is the hiring plan?"_s);
        QTRY_COMPARE(chatService.eventStreams().size(), streamsBefore + 1);
        const RecordedRequest asked = chatService.eventStreams().constLast()->request();
        QCOMPARE(asked.jsonBody().object().value(u"question"_s).toString(), u"What is the hiring plan?"_s);
        // With an earlier question the new one goes to thread 17; a new chat posts to the stream
        // path, which names no thread.
        QCOMPARE(QString::fromLatin1(asked.rawPath),
            askedBefore ? u"/api/ai-chat-thread/v2/stream/17/message"_s : u"/api/ai-chat-thread/v2/stream"_s);
        QVERIFY(!asked.jsonBody().object().contains(u"recording_id"_s));
        // Ends the open answer, so this request is not left running when the frame is destroyed.
        chatService.eventStreams().constLast()->end();
    }

    // Back on Home after a thrown-away recording, the open chat with its conversation, in both looks.
    void rendersTheChatBackOnHome_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersTheChatBackOnHome()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        // Runs on an early return from a failed check as well; cleanup() in this class does not
        // touch the palette.
        const auto restorePalette = qScopeGuard([] { QApplication::setPalette(paletteFor(Appearance::light)); });
        const QJsonObject earlier { { u"id"_s, 1 }, { u"question"_s, u"Who is hiring?"_s },
            { u"answer"_s, u"Two engineers and one designer."_s }, { u"created_at"_s, u"2024-05-01"_s },
            { u"updated_at"_s, u"2024-05-01"_s } };
        FakeHttpService &chatService = m_rig->askAI.service;
        chatService.route("POST", u"/api/ai-chat-thread/recording/ask"_s)
            .respond(HttpResponse::json(threadJSON(900, {})));
        chatService.route("GET", u"/api/ai-chat-thread/17"_s).respond(HttpResponse::json(threadJSON(17, { earlier })));
        chatService.route("GET", u"/api/ai-chat-thread"_s)
            .respond(HttpResponse::json(QJsonArray { historyItem(17, u"Hiring"_s) }));
        MainSplitView frame(m_rig->dependencies());
        MainContainerView &container = frame.container();
        container.askAIContainer()->askAIView()->collapsedDock()->openButton()->click();
        QVERIFY(renderScreen(frame, appearance, u"home-chat-before-recording"_s, QSize(1000, 720)).width() > 0);
        AIChatMessageResponse message;
        message.id = 1;
        message.question = u"Who is hiring?"_s;
        message.answer = u"Two engineers and one designer."_s;
        // The conversation is put straight into the repository, with no question asked through the
        // service.
        m_rig->askAI.repository->setMessages(u"17"_s, { message });
        QTRY_COMPARE(container.askAIViewModel().entries().size(), 1);

        m_rig->recording.startRecording();
        QTRY_COMPARE(m_rig->askAI.repository->activeThreadId().value(), std::optional<QString>(u"900"_s));
        waitForTask(m_rig->recorder().cancelRecording());
        QTRY_COMPARE(container.askAIViewModel().entries().size(), 1);

        const QImage image = renderScreen(frame, appearance, u"home-chat-after-recording"_s, QSize(1000, 720));
        QVERIFY(!image.isNull());
        AskAIView *chat = container.askAIContainer()->askAIView();
        const qreal ratio = image.devicePixelRatio();
        // The card's place in the window is scaled to the picture's pixels: at a ratio of 2, a
        // card 400 wide covers 800 pixels.
        const QRect card(chat->mapTo(&frame, QPoint(0, 0)) * ratio, chat->size() * ratio);
        QVERIFY2(drawnShare(image, SemanticColors::forAppearance(appearance).windowBackground, card) > 0.02,
            "the chat rendered blank");
        QCOMPARE(chat->height(), chat->preferredHeight(chat->width()));
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(HomeChatAfterRecordingTest)
#include "HomeChatAfterRecordingTest.moc"
