#pragma once

#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestrelune {

class AppUpdateManager;

// The card at the foot of the sidebar that offers to relaunch into a downloaded update ("Relaunch to
// update", then "Relaunching..." while the install runs). While nothing is ready it is hidden and
// takes no space. The widget keeps `shadowMargin` around the card for its shadow: that is the
// sidebar's padding around the card, so owners add none of their own. Main thread.
class SidebarUpdateCard : public QWidget {
    Q_OBJECT

public:
    // Fixed texts and action that replace everything the manager would supply. `actionTitle` and
    // `isActionEnabled` are carried but neither shown nor consulted.
    struct PreviewContent {
        QString title;
        QString subtitle;
        QString actionTitle;
        bool isActionEnabled = true;
        std::function<void()> action;
    };

    static constexpr int shadowMargin = 10;
    static constexpr qreal cornerRadius = 12;

    SidebarUpdateCard(AppUpdateManager &updateManager, bool debugVisible = false,
        std::optional<PreviewContent> previewContent = std::nullopt, QWidget *parent = nullptr);

    // Whether the card is shown (QWidget::isVisible keeps its own meaning).
    [[nodiscard]] bool isCardVisible() const;
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString subtitleText() const;
    // "v" before a display version, trimmed; "Ready to install" for an empty one.
    [[nodiscard]] static QString versionLabel(const QString &displayVersion);
    // A click: the preview's action, else the install of a ready update, else nothing.
    void performAction();

    [[nodiscard]] bool isHovered() const { return m_isHovered; }
    // The share of the hover look drawn now, from 0 (plain) to 1 (hovered).
    [[nodiscard]] qreal hoverProgress() const { return m_hoverProgress; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void refresh();
    void setHovered(bool hovered);
    [[nodiscard]] QRectF cardRect() const;

    AppUpdateManager &m_updateManager;
    bool m_debugVisible;
    std::optional<PreviewContent> m_previewContent;
    bool m_isHovered = false;
    // The focus ring shows only for focus that came from the keyboard, not for a window's first focus.
    bool m_showsFocusRing = false;
    qreal m_hoverProgress = 0;
    QVariantAnimation m_hoverAnimation;
};

} // namespace kestrelune
