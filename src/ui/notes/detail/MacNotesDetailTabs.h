#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

class QVariantAnimation;

namespace kestrelune {

class MacNotesDetailTabButton;

// The note screen's segmented tab bar: a soft rounded track at the leading edge holding one button
// per tab, a symbol and a title each; the selected tab sits on a window-coloured chip and a hovered
// one gets a faint tint. It knows tabs only by their ids; the screen owns the selection and hears of
// clicks through `tabSelected`. A selection that is not among the tabs leaves every button unselected.
// A change of the selected or the hovered tab eases its chip and colours over `changeDuration`.
class MacNotesDetailTabs : public QWidget {
    Q_OBJECT

public:
    struct Tab {
        QString id;
        QString title;
        QString systemImage;
        bool operator==(const Tab &) const = default;
    };

    static constexpr int spacing = 2;
    static constexpr int padding = 2;
    static constexpr qreal trackRadius = 10;
    static constexpr qreal chipRadius = 8;
    static constexpr std::chrono::milliseconds changeDuration { 100 };

    explicit MacNotesDetailTabs(QWidget *parent = nullptr);

    [[nodiscard]] const QList<Tab> &tabs() const { return m_tabs; }
    void setTabs(const QList<Tab> &tabs);
    [[nodiscard]] const std::optional<QString> &selectedTab() const { return m_selectedTab; }
    void setSelectedTab(const std::optional<QString> &id);
    [[nodiscard]] const std::optional<QString> &hoveredTab() const { return m_hoveredTab; }
    [[nodiscard]] QAbstractButton *button(const QString &id) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A tab was clicked, the selected one included.
    void tabSelected(const QString &id);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend class MacNotesDetailTabButton;
    void setHovered(const QString &id, bool hovered);
    void rebuild();

    QList<Tab> m_tabs;
    std::optional<QString> m_selectedTab;
    std::optional<QString> m_hoveredTab;
    QList<MacNotesDetailTabButton *> m_buttons;
};

// One tab of the bar: it paints its chip and label from the bar's state.
class MacNotesDetailTabButton : public QAbstractButton {
    Q_OBJECT

public:
    MacNotesDetailTabButton(MacNotesDetailTabs &bar, MacNotesDetailTabs::Tab tab);

    [[nodiscard]] const MacNotesDetailTabs::Tab &tab() const { return m_tab; }
    [[nodiscard]] bool isSelectedTab() const;
    [[nodiscard]] bool isHoveredTab() const;
    [[nodiscard]] QSize sizeHint() const override;

    // How far the chip and the colours stand between unselected (0) and selected (1), and the tint
    // between plain and hovered; both follow the bar's state, eased while the bar shows.
    [[nodiscard]] qreal selection() const { return m_selection; }
    [[nodiscard]] qreal hover() const { return m_hover; }
    [[nodiscard]] QVariantAnimation *selectionAnimation() const { return m_selectionAnimation; }
    [[nodiscard]] QVariantAnimation *hoverAnimation() const { return m_hoverAnimation; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    [[nodiscard]] bool hitButton(const QPoint &position) const override;

private:
    friend class MacNotesDetailTabs;
    void followBar();
    void ease(QVariantAnimation *animation, qreal &value, qreal target);

    MacNotesDetailTabs &m_bar;
    MacNotesDetailTabs::Tab m_tab;
    qreal m_selection = 0;
    qreal m_hover = 0;
    QVariantAnimation *m_selectionAnimation;
    QVariantAnimation *m_hoverAnimation;
};

} // namespace kestrelune
