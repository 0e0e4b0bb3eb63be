#include "ui/meetings/MeetingPanelAskAIView.h"
#include "DevServiceFixture.h"
#include "foundation/MonotonicClock.h"
#include "meetings/MeetingPanelAskAIViewModel.h"
#include "model/Recording.h"
#include "recordings/RecordingService.h"
#include "support/AskAITestSupport.h"
#include "support/HeldAnimation.h"
#include "support/ManualClock.h"
#include "support/ScreenRendering.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "ui/MacMarkdownTextView.h"
#include "ui/askai/AskAIComposerNativeTextView.h"
#include "ui/meetings/MeetingPanelControls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>
#include <QWheelEvent>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QJsonObject storedThread(const QJsonArray &messages)
{
    return QJsonObject { { u"id"_s, 42 }, { u"title"_s, u"Standup"_s }, { u"created_at"_s, u"2026-01-01"_s },
        { u"updated_at"_s, u"2026-01-01"_s }, { u"related_messages"_s, messages } };
}

QJsonObject storedMessage(qint64 id, const QString &question, const QString &answer)
{
    return QJsonObject { { u"id"_s, id }, { u"question"_s, question }, { u"answer"_s, answer } };
}

// The tab over the real model and chat client, whose thread holds the given exchanges.
struct Rig : AskAIRig {
    explicit Rig(const QJsonArray &messages = {})
    {
        service.route("POST", u"/api/ai-chat-thread/recording/ask"_s)
            .respond(HttpResponse::json(storedThread(messages)));
        service.route("POST", u"/api/ai-chat-thread/v2/stream/"_s, PathMatch::Prefix)
            .respond(HttpResponse::eventStream());
        view.resize(326, 380);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MeetingPanelAskAIViewModel model { { chatService, clock } };
    QString transcript = u"[00:00:03] Speaker 1: We ship on Friday."_s;
    MeetingPanelAskAIView view { model, u"rec-1"_s, [this] { return transcript; }, clock };
};

// Four stored exchanges whose answers wrap over several lines: more than the tab shows at once.
QJsonArray longExchanges()
{
    QJsonArray messages;
    for (int id = 1; id <= 4; ++id) {
        messages.append(storedMessage(id, u"Question %1?"_s.arg(id), u"An answer long enough to wrap. "_s.repeated(8)));
    }
    return messages;
}

// Shows the tab over the long exchanges and waits until they are laid out, taller than the tab.
void showTheLongConversation(Rig &rig)
{
    rig.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
    QTRY_COMPARE(rig.model.entries().size(), 4);
    QTRY_VERIFY(rig.view.scrollArea()->verticalScrollBar()->maximum() > 200);
}

// Turns the mouse wheel away from the newest exchange, one notch at a time, to the top. The events go
// where the blocks under the pointer pass them on: the visible area of the conversation.
void turnTheWheelToTheTop(MeetingPanelAskAIView &view)
{
    QScrollBar *bar = view.scrollArea()->verticalScrollBar();
    QWidget *viewport = view.scrollArea()->viewport();
    const QPointF inside(viewport->width() / 2.0, viewport->height() / 2.0);
    for (int notch = 0; notch < 50 && bar->value() > 0; ++notch) {
        QWheelEvent wheel(inside, viewport->mapToGlobal(inside), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
}

// The tab over the real model and chat client, asking the local service about the meeting being
// recorded; its answers stream at the service's own pace.
struct LocalRig {
    // The most a step waits for the service: its answers stream at their own pace, which a loaded
    // machine stretches many times over.
    static constexpr int patience = 60'000;

    LocalRig()
    {
        local.options.answerInterval = devservice::DevServiceOptions {}.answerInterval;
        local.restart();
        local.signIn(u"ada@example.org"_s);
        const auto meeting = waitForTask(local.client->request<BlankRecordingResponse>(u"/recordings/new-blank"_s,
            HTTPMethod::post, QJsonObject { { u"recording_type"_s, recordTypeCode(RecordType::meeting) } }, false));
        chatService = std::make_shared<AIChatServiceImpl>(local.client);
        model = std::make_unique<MeetingPanelAskAIViewModel>(
            MeetingPanelAskAIViewModel::Dependencies { chatService, MonotonicClock::system() });
        view = std::make_unique<MeetingPanelAskAIView>(
            *model, meeting.recording.id, [this] { return transcript; }, MonotonicClock::system());
        view->resize(326, 380);
    }

    // Shows the tab and waits until questions can be typed and sent.
    bool show()
    {
        view->show();
        return QTest::qWaitForWindowExposed(view.get())
            && QTest::qWaitFor([this] { return model->resolvedThreadId().has_value(); }, patience);
    }

    // Types the question into the field and sends it with Return, as a person does, and waits until its
    // answer has ended; true when part of the answer showed before the whole of it.
    bool ask(const QString &question)
    {
        const qsizetype position = model->entries().size();
        bool showedPart = false;
        const QMetaObject::Connection watch
            = QObject::connect(model.get(), &MeetingPanelAskAIViewModel::entriesChanged, [&] {
                  if (position < model->entries().size()) {
                      const QAEntry &entry = model->entries().at(position);
                      showedPart = showedPart || (entry.isStreaming && !entry.answer.isEmpty());
                  }
              });
        QTest::keyClicks(view->composer()->textView(), question);
        QTest::keyClick(view->composer()->textView(), Qt::Key_Return);
        const bool ended = QTest::qWaitFor(
            [&] { return model->entries().size() > position && !model->entries().at(position).isStreaming; }, patience);
        QObject::disconnect(watch);
        return ended && showedPart;
    }

    // Where the entry's block stands in the visible area of the conversation.
    [[nodiscard]] QRect shownRect(qsizetype entry) const
    {
        QWidget *block = view->entryBlock(model->entries().at(entry).id);
        return block ? QRect(block->mapTo(view->scrollArea()->viewport(), QPoint()), block->size()) : QRect();
    }

    DevServiceFixture local;
    QString transcript = u"[00:00:03] Speaker 1: Welcome, everyone.\n\n"
                         "[00:00:09] Speaker 2: We ship the launch build on Friday, once the installer is signed "
                         "and the checklist is done.\n\n"
                         "[00:00:21] Speaker 1: Maria writes the release notes on Thursday and shares them with "
                         "support before lunch."_s;
    std::shared_ptr<AIChatServiceImpl> chatService;
    std::unique_ptr<MeetingPanelAskAIViewModel> model;
    std::unique_ptr<MeetingPanelAskAIView> view;
};

const QString shipAnswer = u"From your notes:\n\n- **This meeting**: [00:00:09] Speaker 2: We ship the launch "
                           "build on Friday, once the installer is signed and the checklist is done."_s;
const QString notesAnswer = u"From your notes:\n\n- **This meeting**: [00:00:21] Speaker 1: Maria writes the "
                            "release notes on Thursday and shares them with support before lunch."_s;

// The first and last rows of the round widget's picture in which anything is drawn over the background
// that shows in its corners.
std::pair<int, int> drawnRows(QWidget &widget)
{
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRgb background = image.pixel(0, 0);
    const auto drawn = [background](QRgb pixel) {
        return qAbs(qRed(pixel) - qRed(background)) + qAbs(qGreen(pixel) - qGreen(background))
            + qAbs(qBlue(pixel) - qBlue(background))
            > 12;
    };
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (drawn(image.pixel(x, y))) {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    }
    return { first, last };
}

// The texts of the conversation that show, in part, under the scroll-to-bottom button.
QStringList textsUnderTheScrollButton(MeetingPanelAskAIView &view)
{
    QWidget *button = view.scrollButton();
    if (!button->isVisible()) {
        return {};
    }
    const QRect buttonRect(button->mapTo(&view, QPoint()), button->size());
    QWidget *viewport = view.scrollArea()->viewport();
    const QRect visible(viewport->mapTo(&view, QPoint()), viewport->size());
    QStringList covered;
    for (MacMarkdownTextView *text : view.scrollArea()->widget()->findChildren<MacMarkdownTextView *>()) {
        const QRect shown = QRect(text->mapTo(&view, QPoint()), text->size()) & visible;
        if (text->isVisible() && shown.intersects(buttonRect)) {
            covered.append(text->lastText().value_or(QString()).left(40));
        }
    }
    return covered;
}

QString buttonText(QWidget *button)
{
    auto *abstract = qobject_cast<QAbstractButton *>(button);
    return abstract ? abstract->text() : QString();
}

} // namespace

class MeetingPanelAskAIViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QApplication::setPalette(paletteFor(Appearance::light)); }

    void showingHandsTheRecordingToTheModel()
    {
        Rig rig(QJsonArray { storedMessage(1, u"What was decided?"_s, u"Ship on Friday."_s) });
        rig.view.show();
        QTRY_COMPARE(rig.model.entries().size(), 1);
        QCOMPARE(rig.model.recordingId(), u"rec-1"_s);
        QTRY_VERIFY(rig.view.entryBlock(rig.model.entries().constFirst().id));
        rig.view.setActiveRecordingId(std::nullopt);
        QVERIFY(rig.model.entries().isEmpty());
        QVERIFY(!rig.view.showScrollButton());
    }

    void sendButtonFollowsTheModelAndSendsTheTranscript()
    {
        Rig rig;
        rig.view.show();
        QTRY_VERIFY(rig.model.resolvedThreadId().has_value());
        QVERIFY(!rig.view.sendButton()->isEnabled());
        rig.model.setInputText(u"What did we decide?"_s);
        QCOMPARE(rig.view.composer()->text(), u"What did we decide?"_s);
        QVERIFY(rig.view.sendButton()->isEnabled());
        QTest::mouseClick(rig.view.sendButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.service.eventStreams().size(), 1);
        const QJsonObject body = rig.service.eventStreams().constFirst()->request().jsonBody().object();
        QCOMPARE(body.value(u"transcript"_s).toString(), rig.transcript);
        QVERIFY(!rig.view.sendButton()->isEnabled());
        QCOMPARE(rig.view.composer()->text(), QString());
    }

    void copiedMarkLastsThreeSecondsAndMovesToALaterCopy()
    {
        Rig rig(QJsonArray {
            storedMessage(1, u"Decided?"_s, u"**Ship** on Friday."_s), storedMessage(2, u"Owner?"_s, u"Ada."_s) });
        rig.view.show();
        QTRY_COMPARE(rig.model.entries().size(), 2);
        const QUuid first = rig.model.entries().at(0).id;
        const QUuid second = rig.model.entries().at(1).id;
        QTRY_VERIFY(rig.view.copyButton(first));
        QCOMPARE(buttonText(rig.view.copyButton(first)), u"Copy"_s);

        QTest::mouseClick(rig.view.copyButton(first), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), u"**Ship** on Friday."_s);
        QCOMPARE(rig.view.copiedAssistantEntryId(), first);
        QCOMPARE(buttonText(rig.view.copyButton(first)), u"Copied"_s);

        rig.clock->advance(2999ms);
        QCOMPARE(rig.view.copiedAssistantEntryId(), first);
        rig.clock->advance(1ms);
        QCOMPARE(rig.view.copiedAssistantEntryId(), std::nullopt);
        QCOMPARE(buttonText(rig.view.copyButton(first)), u"Copy"_s);

        rig.view.copyAnswer(first);
        rig.clock->advance(2000ms);
        rig.view.copyAnswer(second);
        QCOMPARE(QApplication::clipboard()->text(), u"Ada."_s);
        // The first copy's time runs out; the mark now belongs to the second and stays.
        rig.clock->advance(1000ms);
        QCOMPARE(rig.view.copiedAssistantEntryId(), second);
        QCOMPARE(buttonText(rig.view.copyButton(second)), u"Copied"_s);
        QCOMPARE(buttonText(rig.view.copyButton(first)), u"Copy"_s);
        rig.clock->advance(2000ms);
        QCOMPARE(rig.view.copiedAssistantEntryId(), std::nullopt);
    }

    void streamingAnswerShowsTheTypingDotUntilTextArrives()
    {
        Rig rig;
        rig.view.show();
        QTRY_VERIFY(rig.model.resolvedThreadId().has_value());
        rig.model.setInputText(u"Summary?"_s);
        rig.view.submitQuestion();
        QTRY_COMPARE(rig.service.eventStreams().size(), 1);
        const QUuid id = rig.model.entries().constFirst().id;
        QVERIFY(rig.view.entryBlock(id));
        QVERIFY(!rig.view.copyButton(id));
        // An answer that finished empty shows its empty bubble without a copy button.
        rig.service.eventStreams().constFirst()->sendRaw(statusBlock(u"finished"_s, 42, 3));
        rig.service.eventStreams().constFirst()->end();
        QTRY_VERIFY(!rig.model.isSending());
        QVERIFY(!rig.view.copyButton(id));
    }

    // Scrolled away from the newest exchange, the button grows in from its bottom edge while it fades in;
    // back near the bottom it shrinks away the same way, gone for clicks from the start.
    void scrollButtonGrowsFromItsBottomEdgeAndShrinksAway()
    {
        Rig rig(longExchanges());
        showTheLongConversation(rig);
        if (QTest::currentTestFailed()) {
            return;
        }
        QScrollBar *bar = rig.view.scrollArea()->verticalScrollBar();
        // Loaded, the conversation ends on its newest exchange, without the button.
        meetingpanel::RoundIconButton *button = rig.view.scrollButton();
        QTRY_VERIFY(bar->value() == bar->maximum() && !rig.view.showScrollButton() && !button->isVisible());
        QVariantAnimation *transition = rig.view.scrollButtonAnimation();
        holdAtEachStart(*transition);

        turnTheWheelToTheTop(rig.view);
        QCOMPARE(bar->value(), 0);
        QVERIFY(rig.view.showScrollButton());
        QVERIFY(button->isVisible());
        QVERIFY(!button->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(transition->duration(), 200);
        QCOMPARE(button->presence(), 0.0);
        transition->setCurrentTime(100);
        QVERIFY(button->presence() > 0.2 && button->presence() < 0.8);
        const auto [growingTop, growingBottom] = drawnRows(*button);
        transition->setCurrentTime(200);
        QCOMPARE(transition->state(), QAbstractAnimation::Stopped);
        QCOMPARE(button->presence(), 1.0);
        const auto [restingTop, restingBottom] = drawnRows(*button);
        QVERIFY2(growingTop > restingTop + 2, qPrintable(u"%1 %2"_s.arg(growingTop).arg(restingTop)));
        QVERIFY(qAbs(growingBottom - restingBottom) <= 1);

        // Near the bottom again, but not at it: a click on the leaving button would scroll if it counted.
        const int nearTheBottom = bar->maximum() - 40;
        bar->setValue(nearTheBottom);
        QVERIFY(!rig.view.showScrollButton());
        QVERIFY(button->testAttribute(Qt::WA_TransparentForMouseEvents));
        transition->setCurrentTime(100);
        QVERIFY(button->isVisible());
        QVERIFY(button->presence() > 0.2 && button->presence() < 0.8);
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::qWait(300);
        QCOMPARE(bar->value(), nearTheBottom);
        transition->setCurrentTime(200);
        QVERIFY(!button->isVisible());
        QCOMPARE(button->presence(), 0.0);

        // Turned round on its way in, it leaves from where it stands.
        bar->setValue(0);
        transition->setCurrentTime(50);
        const qreal reached = button->presence();
        QVERIFY(reached > 0 && reached < 0.5);
        bar->setValue(bar->maximum());
        QCOMPARE(button->presence(), reached);
        transition->setCurrentTime(200);
        QVERIFY(!rig.view.showScrollButton());
        QVERIFY(!button->isVisible());
    }

    // The scroll down to a new exchange may end before the exchange's block has been laid out, as on a
    // loaded machine where its first step comes after its whole duration: it still ends at the bottom.
    void aScrollThatEndsBeforeTheLayoutStillEndsAtTheBottom()
    {
        Rig rig(longExchanges());
        showTheLongConversation(rig);
        if (QTest::currentTestFailed()) {
            return;
        }
        QScrollBar *bar = rig.view.scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 200 && bar->value() == bar->maximum());
        QTRY_VERIFY(rig.view.scrollAnimation()->state() == QAbstractAnimation::Stopped);
        const int before = bar->maximum();
        // Ended as soon as it starts, before any turn of the event loop lays the new block out.
        QVariantAnimation *scroll = rig.view.scrollAnimation();
        connect(&rig.model, &MeetingPanelAskAIViewModel::entriesChanged, this, [scroll] {
            if (scroll->state() == QAbstractAnimation::Running) {
                scroll->setCurrentTime(scroll->duration());
            }
        });

        rig.model.setInputText(u"And the launch?"_s);
        QTest::mouseClick(rig.view.sendButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.model.entries().size(), 5);
        QTRY_VERIFY(bar->maximum() > before);
        QVERIFY2(bar->value() == bar->maximum(), qPrintable(u"at %1 of %2"_s.arg(bar->value()).arg(bar->maximum())));
        QVERIFY(!rig.view.showScrollButton());
    }

    // Asked one after the other without touching the scroll, the answers stream in and the view follows
    // each new exchange: it ends with the newest question at the top and its answer below it.
    void questionsToTheLocalServiceStreamAndTheViewEndsOnTheLastAnswer()
    {
        LocalRig rig;
        QVERIFY(rig.show());
        QVERIFY(rig.ask(u"When do we ship?"_s));
        QVERIFY(rig.ask(u"Who writes the release notes?"_s));
        QCOMPARE(rig.model->entries().size(), 2);
        QCOMPARE(rig.model->entries().at(0).answer, shipAnswer);
        QCOMPARE(rig.model->entries().at(1).answer, notesAnswer);
        QVERIFY(rig.view->errorLabel()->isHidden());

        QScrollBar *bar = rig.view->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        QVERIFY(rig.view->isNearBottom());
        QVERIFY(!rig.view->showScrollButton());
        QTRY_VERIFY(!rig.view->scrollButton()->isVisible());
        const QRect visible = rig.view->scrollArea()->viewport()->rect();
        QVERIFY2(qAbs(rig.shownRect(1).top()) <= 8, qPrintable(QString::number(rig.shownRect(1).top())));
        QVERIFY(rig.shownRect(0).bottom() < 0);
        // The answer shows whole: its copy button, under it, is in view.
        QWidget *copy = rig.view->copyButton(rig.model->entries().at(1).id);
        QVERIFY(copy);
        QVERIFY(visible.contains(QRect(copy->mapTo(rig.view->scrollArea()->viewport(), QPoint()), copy->size())));
    }

    // Scrolled back to an earlier exchange, the user stays there while the next answer streams in, with
    // the button to go back down.
    void aQuestionAfterScrollingUpLeavesTheViewWhereTheUserIs()
    {
        LocalRig rig;
        QVERIFY(rig.show());
        QVERIFY(rig.ask(u"When do we ship?"_s));
        QVERIFY(rig.ask(u"Who writes the release notes?"_s));
        QScrollBar *bar = rig.view->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());

        turnTheWheelToTheTop(*rig.view);
        QCOMPARE(bar->value(), 0);
        meetingpanel::RoundIconButton *button = rig.view->scrollButton();
        QVERIFY(rig.view->showScrollButton());
        QTRY_VERIFY(button->isVisible() && button->presence() == 1.0);

        QVERIFY(rig.ask(u"Who signs the installer?"_s));
        QCOMPARE(rig.model->entries().size(), 3);
        QCOMPARE(bar->value(), 0);
        QVERIFY(rig.view->showScrollButton());
        QVERIFY(button->isVisible());

        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(bar->value() == bar->maximum() && !button->isVisible());
        QVERIFY(qAbs(rig.shownRect(2).top()) <= 8);
    }

    // One answer taller than the panel leaves the bottom out of view by itself, which is not the user
    // scrolling away: the next questions are followed all the same. Only scrolling up keeps the view off
    // them. Wherever the button shows, the conversation ends above it.
    void aTallAnswerDoesNotStopTheViewFollowingNewQuestions_data()
    {
        QTest::addColumn<bool>("scrollUp");
        QTest::newRow("left alone") << false;
        QTest::newRow("scrolled up by the user") << true;
    }

    void aTallAnswerDoesNotStopTheViewFollowingNewQuestions()
    {
        QFETCH(bool, scrollUp);
        LocalRig rig;
        rig.transcript += u"\n\n[00:00:40] Speaker 3: Revenue grew eight percent in the quarter"_s
            + u", with the northern stores, the web shop and the new partners all ahead of plan"_s.repeated(12)
            + u"."_s;
        QVERIFY(rig.show());
        QScrollBar *bar = rig.view->scrollArea()->verticalScrollBar();
        meetingpanel::RoundIconButton *button = rig.view->scrollButton();
        QVERIFY(rig.ask(u"When do we ship?"_s));
        QVERIFY(rig.ask(u"How did revenue grow?"_s));
        QVERIFY2(rig.model->entries().at(1).answer.startsWith(
                     u"From your notes:\n\n- **This meeting**: [00:00:40] Speaker 3: Revenue"_s),
            qPrintable(rig.model->entries().at(1).answer.left(80)));
        // The answer ran on below the panel without moving the view; the button offers the rest.
        QTRY_VERIFY(rig.view->showScrollButton() && button->isVisible() && button->presence() == 1.0);
        QTRY_VERIFY(rig.shownRect(1).height() > rig.view->scrollArea()->viewport()->height());
        QCOMPARE(textsUnderTheScrollButton(*rig.view), QStringList());

        if (scrollUp) {
            turnTheWheelToTheTop(*rig.view);
            QCOMPARE(bar->value(), 0);
            QVERIFY(rig.ask(u"Who writes the release notes?"_s));
            QCOMPARE(bar->value(), 0);
            QVERIFY(rig.view->showScrollButton());
            QTRY_VERIFY(button->isVisible() && button->presence() == 1.0);
            QCOMPARE(textsUnderTheScrollButton(*rig.view), QStringList());
            return;
        }
        for (const QString &question : { u"Who writes the release notes?"_s, u"When is the installer signed?"_s }) {
            QVERIFY(rig.ask(question));
            const qsizetype newest = rig.model->entries().size() - 1;
            QTRY_VERIFY(bar->value() == bar->maximum() && !button->isVisible());
            QVERIFY(rig.view->isNearBottom());
            QVERIFY(!rig.view->showScrollButton());
            QVERIFY2(qAbs(rig.shownRect(newest).top()) <= 8, qPrintable(QString::number(rig.shownRect(newest).top())));
        }
    }

    void rendersAnAnswerStreamedFromTheLocalService()
    {
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            QApplication::setPalette(paletteFor(appearance));
            LocalRig rig;
            QVERIFY(rig.show());
            QVERIFY(rig.ask(u"When do we ship?"_s));
            QTRY_VERIFY(!rig.view->showScrollButton());
            const QImage image = renderPanel(*rig.view, appearance, u"meeting-askai-streamed-answer"_s);
            QVERIFY(!image.isNull());
            const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
            QVERIFY(drawnShare(image, background, image.rect()) > 0.02);
        }
    }

    void errorLineShowsTheFailure()
    {
        Rig rig;
        rig.service.route("POST", u"/api/ai-chat-thread/v2/stream/"_s, PathMatch::Prefix)
            .respond(HttpResponse::of(502, "{}", "application/json"));
        rig.view.show();
        QTRY_VERIFY(rig.model.resolvedThreadId().has_value());
        QVERIFY(rig.view.errorLabel()->isHidden());
        rig.model.setInputText(u"Summary?"_s);
        rig.view.submitQuestion();
        QTRY_VERIFY(rig.view.errorLabel()->isVisible());
        QCOMPARE(rig.view.errorLabel()->text(), u"Streaming failed: Server error occurred"_s);
    }

    // A failure's line, shown while the appearance changes, takes the new appearance's red at once.
    void errorLineFollowsAChangeOfAppearance_data()
    {
        QTest::addColumn<Appearance>("from");
        QTest::addColumn<Appearance>("to");
        QTest::newRow("dark to light") << Appearance::dark << Appearance::light;
        QTest::newRow("light to dark") << Appearance::light << Appearance::dark;
    }

    void errorLineFollowsAChangeOfAppearance()
    {
        QFETCH(Appearance, from);
        QFETCH(Appearance, to);
        const QStringList leftBehind = partsLeftBehindByThemeSwitch(
            []() -> std::shared_ptr<QWidget> {
                const auto rig = std::make_shared<Rig>();
                rig->service.route("POST", u"/api/ai-chat-thread/v2/stream/"_s, PathMatch::Prefix)
                    .respond(HttpResponse::of(502, "{}", "application/json"));
                rig->view.show();
                if (!QTest::qWaitFor([&rig] { return rig->model.resolvedThreadId().has_value(); })) {
                    return nullptr;
                }
                rig->model.setInputText(u"Summary?"_s);
                rig->view.submitQuestion();
                if (!QTest::qWaitFor([&rig] { return rig->view.errorLabel()->isVisible(); })) {
                    return nullptr;
                }
                QTest::qWait(300);
                return std::shared_ptr<QWidget>(rig, &rig->view);
            },
            from, to, u"meeting-askai-error-theme-switch"_s);
        QVERIFY2(leftBehind.isEmpty(), qPrintable(leftBehind.join(u'\n')));
    }

    void rendersTheConversation()
    {
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            QApplication::setPalette(paletteFor(appearance));
            Rig rig(QJsonArray { storedMessage(1, u"What did we decide about the launch?"_s,
                u"You agreed to **ship on Friday** and to write the release notes on Thursday."_s) });
            rig.view.show();
            QTRY_COMPARE(rig.model.entries().size(), 1);
            rig.model.setInputText(u"Who writes the notes?"_s);
            const QImage image = renderPanel(rig.view, appearance, u"meeting-askai-conversation"_s);
            QVERIFY(!image.isNull());
            const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
            QVERIFY(drawnShare(image, background, image.rect()) > 0.02);
        }
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(MeetingPanelAskAIViewTest)
#include "MeetingPanelAskAIViewTest.moc"
