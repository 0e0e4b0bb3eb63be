/*
 * Checks the model's two toast queues without drawing anything: what a shown toast carries, when
 * it leaves, what a fourth one does and how a sign-out empties both. Advancing the manual clock
 * runs the dismissals that have come due, so the result can be read on the next line. The dismiss
 * task ids and the clock's pending sleeps are checked beside the queues, so a toast that goes but
 * leaves its timer behind is noticed. Only the sign-out, which comes over the event bus, is waited
 * for.
 */
#include "ui/ToastViewModel.h"

#include "accounts/AccountEventBus.h"
#include "support/ManualClock.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Keeps the queue's order, oldest first, so comparing titles also checks the order.
QStringList titlesOf(const QList<ToastPayload> &toasts)
{
    QStringList titles;
    for (const ToastPayload &toast : toasts) {
        titles.append(toast.title);
    }
    return titles;
}

QList<QUuid> idsOf(const QList<ToastPayload> &toasts)
{
    QList<QUuid> ids;
    for (const ToastPayload &toast : toasts) {
        ids.append(toast.id);
    }
    // The ids are compared with the list of dismiss tasks, whose order need not match the queue's.
    // Both sides are sorted so that only their contents count.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

class ToastViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showBuildsASuccessToastWithANewId()
    {
        ToastViewModel model(std::make_shared<test::ManualClock>());
        model.showTopToast(u"Link copied to clipboard"_s, u"Anyone with this link can view"_s, 2500ms);
        model.showTopToast(u"Link copied to clipboard"_s, std::nullopt, 2500ms);
        // Two toasts with the same title both stay: equal texts are not merged, and the ids tell
        // them apart.
        QCOMPARE(model.topToasts().size(), 2);
        const ToastPayload &first = model.topToasts().first();
        QVERIFY(!first.id.isNull());
        QVERIFY(first.id != model.topToasts().last().id);
        QCOMPARE(first.subtitle, u"Anyone with this link can view"_s);
        QCOMPARE(model.topToasts().last().subtitle, std::nullopt);
        QCOMPARE(first.icon, ToastPayload::Icon::checkmark);
        QCOMPARE(first.style, ToastPayload::Style::success);
        QCOMPARE(first.duration, 2500ms);
        QVERIFY(model.bottomToasts().isEmpty());
    }

    void toastLeavesWhenItsDurationHasPassed_data()
    {
        QTest::addColumn<bool>("top");
        QTest::newRow("top") << true;
        QTest::newRow("bottom") << false;
    }

    void toastLeavesWhenItsDurationHasPassed()
    {
        QFETCH(bool, top);
        auto clock = std::make_shared<test::ManualClock>();
        ToastViewModel model(clock);
        QSignalSpy changes(&model, top ? &ToastViewModel::topToastsChanged : &ToastViewModel::bottomToastsChanged);
        const auto show = [&model, top](const QString &title) {
            top ? model.showTopToast(title, std::nullopt, 2500ms) : model.showBottomToast(title, std::nullopt, 2500ms);
        };
        // Returns a copy, so each call gives a fresh snapshot of the queue chosen by the data row.
        const auto queue = [&model, top] { return top ? model.topToasts() : model.bottomToasts(); };
        show(u"one"_s);
        QCOMPARE(changes.size(), 1);
        // Tests both sides of the deadline: at 2499 ms the toast is still there, and one more
        // millisecond, exactly 2500, removes it.
        clock->advance(2499ms);
        QCOMPARE(titlesOf(queue()), QStringList { u"one"_s });
        clock->advance(1ms);
        QVERIFY(queue().isEmpty());
        // One signal for the toast's arrival and one for its removal.
        QCOMPARE(changes.size(), 2);
        QVERIFY((top ? model.topDismissTaskIds() : model.bottomDismissTaskIds()).isEmpty());
        QCOMPARE(clock->pendingSleeps(), 0);
    }

    void fourthToastPushesOutTheOldestAndCancelsItsDismissal()
    {
        // Times from the start: "first" is due at 2500 ms, "second" and "third", shown at 1000, at
        // 3500, and "fourth", shown at 2000, at 4500. The three advances at the end stop at
        // exactly these moments.
        auto clock = std::make_shared<test::ManualClock>();
        ToastViewModel model(clock);
        QSignalSpy changes(&model, &ToastViewModel::topToastsChanged);
        model.showTopToast(u"first"_s, std::nullopt, 2500ms);
        clock->advance(1000ms);
        model.showTopToast(u"second"_s, std::nullopt, 2500ms);
        model.showTopToast(u"third"_s, std::nullopt, 2500ms);
        clock->advance(1000ms);
        model.showTopToast(u"fourth"_s, std::nullopt, 2500ms);

        // Four arrivals and one removal make the five signals expected next.
        QCOMPARE(titlesOf(model.topToasts()), (QStringList { u"second"_s, u"third"_s, u"fourth"_s }));
        // The append and the removal are each announced.
        QCOMPARE(changes.size(), 5);
        QList<QUuid> pending = model.topDismissTaskIds();
        std::sort(pending.begin(), pending.end());
        QCOMPARE(pending, idsOf(model.topToasts()));
        // Three sleeps, not four: the dismissal of "first" was taken off the clock when the toast
        // was pushed out, rather than left to wake up and find nothing.
        QCOMPARE(clock->pendingSleeps(), 3);

        // The pushed-out toast's own deadline passes without touching the newer toasts.
        clock->advance(500ms);
        QCOMPARE(titlesOf(model.topToasts()), (QStringList { u"second"_s, u"third"_s, u"fourth"_s }));
        clock->advance(1000ms);
        QCOMPARE(titlesOf(model.topToasts()), QStringList { u"fourth"_s });
        clock->advance(1000ms);
        QVERIFY(model.topToasts().isEmpty());
        QVERIFY(model.topDismissTaskIds().isEmpty());
    }

    void queuesAreIndependent()
    {
        auto clock = std::make_shared<test::ManualClock>();
        ToastViewModel model(clock);
        for (const QString &title : { u"t1"_s, u"t2"_s, u"t3"_s }) {
            model.showTopToast(title, std::nullopt, 2500ms);
        }
        // Only the bottom queue overflows and loses "b1". The limit of three counts per queue, so
        // six toasts can stand at once.
        for (const QString &title : { u"b1"_s, u"b2"_s, u"b3"_s, u"b4"_s }) {
            model.showBottomToast(title, std::nullopt, 2500ms);
        }
        QCOMPARE(titlesOf(model.topToasts()), (QStringList { u"t1"_s, u"t2"_s, u"t3"_s }));
        QCOMPARE(titlesOf(model.bottomToasts()), (QStringList { u"b2"_s, u"b3"_s, u"b4"_s }));
        QCOMPARE(model.topDismissTaskIds().size(), 3);
        QCOMPARE(model.bottomDismissTaskIds().size(), 3);
    }

    void toastsOfDifferentDurationsLeaveInDeadlineOrder()
    {
        auto clock = std::make_shared<test::ManualClock>();
        ToastViewModel model(clock);
        model.showBottomToast(u"long"_s, std::nullopt, 4000ms);
        model.showBottomToast(u"short"_s, std::nullopt, 1000ms);
        // "long" is older but due at 4000 ms, "short" at 1000. The newer toast leaves first, so a
        // dismissal must remove its own toast and not simply the oldest.
        clock->advance(1000ms);
        QCOMPARE(titlesOf(model.bottomToasts()), QStringList { u"long"_s });
        clock->advance(3000ms);
        QVERIFY(model.bottomToasts().isEmpty());
    }

    // A toast may name a note or a person of the account that signed out.
    void aSignOutTakesEveryToast()
    {
        auto clock = std::make_shared<test::ManualClock>();
        auto events = std::make_shared<AccountEventBus>();
        ToastViewModel model(clock, events);
        model.showTopFailureToast(u"Couldn’t play recording"_s, u"Budget review"_s, 4000ms);
        model.showBottomToast(u"Shared with ada@example.org"_s, std::nullopt, 2500ms);
        // The spies start after both toasts are shown, so they count only what the sign-out
        // causes: one signal per queue.
        QSignalSpy top(&model, &ToastViewModel::topToastsChanged);
        QSignalSpy bottom(&model, &ToastViewModel::bottomToastsChanged);

        events->signedOut.send(SignedOutEvent {});
        // Waits because the event need not have reached the model by the time send() returns.
        QTRY_VERIFY(model.topToasts().isEmpty() && model.bottomToasts().isEmpty());
        QCOMPARE(top.size(), 1);
        QCOMPARE(bottom.size(), 1);
        QVERIFY(model.topDismissTaskIds().isEmpty());
        QVERIFY(model.bottomDismissTaskIds().isEmpty());
        // The next account's toasts come and go as ever.
        model.showTopToast(u"Link copied to clipboard"_s, std::nullopt, 2500ms);
        // Only 2500 ms pass, less than the 4000 ms of the failure toast shown before the sign-out.
        // That no sleep is pending afterwards therefore also proves that its dismissal was
        // cancelled.
        clock->advance(2500ms);
        QVERIFY(model.topToasts().isEmpty());
        QCOMPARE(clock->pendingSleeps(), 0);
    }

    void pendingDismissalsOutliveTheModelHarmlessly()
    {
        auto clock = std::make_shared<test::ManualClock>();
        auto model = std::make_unique<ToastViewModel>(clock);
        model->showTopToast(u"one"_s, std::nullopt, 2500ms);
        model->showBottomToast(u"two"_s, std::nullopt, 2500ms);
        // The test shares ownership of the clock, so the clock outlives the model. Advancing to
        // 3000 ms passes both deadlines of 2500, and a dismissal that still woke up would have no
        // model to act on.
        model.reset();
        clock->advance(3000ms);
        QCOMPARE(clock->pendingSleeps(), 0);
    }
};

KESTRELUNE_TEST_CLASS(ToastViewModelTest)
#include "ToastViewModelTest.moc"
