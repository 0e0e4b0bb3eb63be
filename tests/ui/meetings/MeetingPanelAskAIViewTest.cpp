#include "ui/meetings/MeetingPanelAskAIView.h"
#include "meetings/MeetingPanelAskAIViewModel.h"
#include "support/AskAITestSupport.h"
#include "support/HeldAnimation.h"
#include "support/ManualClock.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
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

QString buttonText(QWidget *button)
{
    auto *abstract = qobject_cast<QAbstractButton *>(button);
    return abstract ? abstract->text() : QString();
}

} // namespace

class MeetingPanelAskAIViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
        // An answer that ends empty shows its empty bubble without a copy button.
        rig.service.eventStreams().constFirst()->end();
        QTRY_VERIFY(!rig.model.isSending());
        QVERIFY(!rig.view.copyButton(id));
    }

    // Scrolled away from the newest exchange, the button grows in from its bottom edge while it fades in;
    // back near the bottom it shrinks away the same way, gone for clicks from the start.
    void scrollButtonGrowsFromItsBottomEdgeAndShrinksAway()
    {
        QJsonArray messages;
        for (int id = 1; id <= 4; ++id) {
            messages.append(
                storedMessage(id, u"Question %1?"_s.arg(id), u"An answer long enough to wrap. "_s.repeated(8)));
        }
        Rig rig(messages);
        rig.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        QTRY_COMPARE(rig.model.entries().size(), 4);
        QScrollBar *bar = rig.view.scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 200);
        // The button itself takes the view to the bottom, out of any scroll still under way.
        meetingpanel::RoundIconButton *button = rig.view.scrollButton();
        QTRY_VERIFY(button->isVisible() && button->presence() == 1.0);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(bar->value() == bar->maximum() && !button->isVisible());
        QVariantAnimation *transition = rig.view.scrollButtonAnimation();
        holdAtEachStart(*transition);

        bar->setValue(0);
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
        QCOMPARE(rig.view.errorLabel()->text(), u"Streaming failed: HTTP 502"_s);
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
