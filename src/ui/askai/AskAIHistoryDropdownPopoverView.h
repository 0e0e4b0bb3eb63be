#pragma once

#include "model/AskAIHistoryModel.h"

#include "ui/askai/AskAIPainting.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestrelune {

class OverlayScrollerScrollView;

// One day of the history list: its label (also its identity) and its threads in the history's order.
struct GroupedHistory {
    QString date;
    QList<AskAIHistoryModel> items;

    bool operator==(const GroupedHistory &) const = default;
};

// The service's timestamp of a thread, with or without fractional seconds and always with a zone;
// none otherwise.
[[nodiscard]] std::optional<QDateTime> parseHistoryTimestamp(const QString &text);

// "Today", "Yesterday", the date as "d MMM yyyy" in the locale, or "Unknown" for a timestamp that
// does not parse. Days are those of `now`'s time zone, the user's own unless a test says otherwise.
[[nodiscard]] QString historyDayLabel(
    const QString &createdAt, const QDateTime &now = QDateTime::currentDateTime(), const QLocale &locale = QLocale());

// Whether group a comes before group b: the newer day first, and a group without a parsable first
// timestamp ("Unknown") after every dated one, so that sorting by it is a strict weak ordering.
[[nodiscard]] bool historyGroupPrecedes(const GroupedHistory &a, const GroupedHistory &b);

// The threads by day label, newest day first, "Unknown" last; each group keeps the history's order.
[[nodiscard]] QList<GroupedHistory> groupedHistory(const QList<AskAIHistoryModel> &history,
    const QDateTime &now = QDateTime::currentDateTime(), const QLocale &locale = QLocale());

// The title without surrounding white space, or "Chat " and the id when nothing remains.
[[nodiscard]] QString historyRowTitle(const AskAIHistoryModel &thread);

// One thread of the history list: its title on at most two lines and, when it is the thread the chat
// shows, a checkmark on a grey fill. The whole row takes the click.
class AskAIHistoryRow : public askai::PlainButton {
    Q_OBJECT

public:
    AskAIHistoryRow(AskAIHistoryModel thread, bool isSelected, QWidget *parent = nullptr);

    [[nodiscard]] const AskAIHistoryModel &thread() const { return m_thread; }
    [[nodiscard]] bool isSelected() const { return m_isSelected; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] double titleWidth(int rowWidth) const;

    AskAIHistoryModel m_thread;
    bool m_isSelected;
};

// The history drop-down: the user's chat threads grouped by day in a scrolling list; a click on a
// row reports its thread. Closing the popover and moving the checkmark are the caller's.
class AskAIHistoryDropdownPopoverView : public QWidget {
    Q_OBJECT

public:
    // The size the chat screen gives the popover's content.
    static constexpr QSize contentSize { 360, 240 };

    explicit AskAIHistoryDropdownPopoverView(QList<AskAIHistoryModel> history = {},
        std::optional<QString> selectedThreadId = std::nullopt,
        std::function<void(const AskAIHistoryModel &)> onSelect = {}, QWidget *parent = nullptr);

    [[nodiscard]] const QList<AskAIHistoryModel> &history() const { return m_history; }
    void setHistory(const QList<AskAIHistoryModel> &history);
    [[nodiscard]] const std::optional<QString> &selectedThreadId() const { return m_selectedThreadId; }
    void setSelectedThreadId(const std::optional<QString> &selectedThreadId);
    void setOnSelect(std::function<void(const AskAIHistoryModel &)> onSelect) { m_onSelect = std::move(onSelect); }

    [[nodiscard]] OverlayScrollerScrollView *scrollView() const { return m_scrollView; }
    [[nodiscard]] QSize sizeHint() const override { return contentSize; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Groups, labels, titles and the checkmark come afresh from the inputs every time.
    void rebuild();

    QList<AskAIHistoryModel> m_history;
    std::optional<QString> m_selectedThreadId;
    std::function<void(const AskAIHistoryModel &)> m_onSelect;
    OverlayScrollerScrollView *m_scrollView;
};

} // namespace kestrelune
