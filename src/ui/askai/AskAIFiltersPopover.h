#pragma once

#include "ui/askai/AskAIActiveChip.h"

#include "ui/askai/AskAIPainting.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

namespace kestrelune {

// One option of the popover, a mode or a range: a capsule filled with the primary colour when
// selected and faintly otherwise.
class AskAIOptionPill : public askai::PlainButton {
    Q_OBJECT

public:
    AskAIOptionPill(std::optional<QString> iconName, const QString &title, QWidget *parent = nullptr);

    [[nodiscard]] const std::optional<QString> &iconName() const { return m_iconName; }
    [[nodiscard]] bool isSelected() const { return m_isSelected; }
    void setSelected(bool isSelected);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    [[nodiscard]] bool hitButton(const QPoint &position) const override;

private:
    std::optional<QString> m_iconName;
    bool m_isSelected = false;
};

// The options popover of the composer: the "Modes" Web Search and Deep Think, which exclude each
// other, and the "Filters" of the note range, laid out in lines. It writes the choices through the
// bindings at once and stays open; `refresh` shows choices changed from outside.
class AskAIFiltersPopover : public QWidget {
    Q_OBJECT

public:
    // The width the chat screen gives the popover and the padding around it.
    static constexpr int contentWidth = 350;
    static constexpr int outerPadding = 16;

    explicit AskAIFiltersPopover(AskAIChoiceBindings choices, QWidget *parent = nullptr);

    void toggleWebSearch();
    void toggleDeepThink();
    void refresh();

    [[nodiscard]] AskAIOptionPill *webSearchOption() const { return m_webSearch; }
    [[nodiscard]] AskAIOptionPill *deepThinkOption() const { return m_deepThink; }
    // One per range, in declaration order.
    [[nodiscard]] const QList<AskAIOptionPill *> &rangeOptions() const { return m_ranges; }

    // Its fixed width and the height the ranges need in lines at it.
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AskAIChoiceBindings m_choices;
    AskAIOptionPill *m_webSearch;
    AskAIOptionPill *m_deepThink;
    QList<AskAIOptionPill *> m_ranges;
};

} // namespace kestrelune
