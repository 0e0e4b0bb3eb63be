#pragma once

#include "foundation/Cancellation.h"
#include "foundation/EventStream.h"
#include "foundation/MonotonicClock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace kestrelune {

class AccountEventBus;

// One short confirmation card.
struct ToastPayload {
    enum class Icon { checkmark, xmark };
    enum class Style { success, failure };

    QUuid id;
    QString title;
    std::optional<QString> subtitle;
    Icon icon = Icon::checkmark;
    Style style = Style::success;
    std::chrono::milliseconds duration { 0 };

    bool operator==(const ToastPayload &) const = default;
};

// The toasts of the main window: one queue per corner, oldest first, each at most `maxToastCount`
// long. A toast leaves by itself when its duration has passed on the clock, or at once when a newer
// toast of its queue pushes it out. Every toast leaves at a sign-out: they speak of the account's
// notes and people. Main thread only.
class ToastViewModel : public QObject {
    Q_OBJECT

public:
    explicit ToastViewModel(std::shared_ptr<MonotonicClock> clock = MonotonicClock::system(),
        std::shared_ptr<AccountEventBus> events = nullptr, QObject *parent = nullptr);
    ~ToastViewModel() override;

    static constexpr int maxToastCount = 3;

    [[nodiscard]] const QList<ToastPayload> &topToasts() const { return m_topToasts; }
    [[nodiscard]] const QList<ToastPayload> &bottomToasts() const { return m_bottomToasts; }
    // The toasts whose dismissal is still pending, per queue.
    [[nodiscard]] QList<QUuid> topDismissTaskIds() const;
    [[nodiscard]] QList<QUuid> bottomDismissTaskIds() const;

    void showTopToast(const QString &title, const std::optional<QString> &subtitle, std::chrono::milliseconds duration);
    // A red card with a cross: something the user asked for did not happen.
    void showTopFailureToast(
        const QString &title, const std::optional<QString> &subtitle, std::chrono::milliseconds duration);
    void showBottomToast(
        const QString &title, const std::optional<QString> &subtitle, std::chrono::milliseconds duration);

Q_SIGNALS:
    void topToastsChanged();
    void bottomToastsChanged();

private:
    enum class ToastSlot { top, bottom };
    using DismissTasks = std::map<QUuid, TaskHandle>;

    void showToast(const QString &title, const std::optional<QString> &subtitle, std::chrono::milliseconds duration,
        ToastSlot slot, ToastPayload::Style style = ToastPayload::Style::success);
    void dismissToast(const QUuid &id, ToastSlot slot);
    void dismissAll();
    [[nodiscard]] QList<ToastPayload> &queue(ToastSlot slot);
    [[nodiscard]] DismissTasks &dismissTasks(ToastSlot slot);
    void announce(ToastSlot slot);
    static QCoro::Task<void> dismissAfter(QPointer<ToastViewModel> model, std::shared_ptr<MonotonicClock> clock,
        QUuid id, ToastSlot slot, std::chrono::milliseconds duration, CancellationToken token);

    std::shared_ptr<MonotonicClock> m_clock;
    QList<ToastPayload> m_topToasts;
    QList<ToastPayload> m_bottomToasts;
    DismissTasks m_topDismissTasks;
    DismissTasks m_bottomDismissTasks;
    Subscription m_signedOut;
};

} // namespace kestrelune
