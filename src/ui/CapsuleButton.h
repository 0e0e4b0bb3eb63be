#pragma once

#include <QAbstractButton>

#include <chrono>
#include <functional>

class QGraphicsDropShadowEffect;
class QVariantAnimation;

namespace kestrelune {

class Spinner;

// What the two capsule buttons share: the loading and disabled flags (either one stops clicks and
// draws the button at 72 % opacity), the hover state and its animated highlight with a shadow, and
// the spinner.
class CapsuleButton : public QAbstractButton {
    Q_OBJECT

public:
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    void setIsLoading(bool loading);
    [[nodiscard]] bool isDisabled() const { return m_isDisabled; }
    void setIsDisabled(bool disabled);
    [[nodiscard]] bool fullWidth() const { return m_fullWidth; }
    void setFullWidth(bool fullWidth);

    // The pointer is over the capsule.
    [[nodiscard]] bool isHovered() const { return m_isHovered; }
    // Hovered and taking clicks.
    [[nodiscard]] bool isHighlighted() const { return m_isHovered && !m_isDisabled && !m_isLoading; }
    [[nodiscard]] qreal opacity() const { return m_isDisabled || m_isLoading ? 0.72 : 1.0; }

protected:
    CapsuleButton(const QString &title, std::function<void()> action, std::chrono::milliseconds hoverDuration,
        double shadowOpacity, QWidget *parent);

    // 0 when plain, 1 when fully highlighted; moves smoothly between the two.
    [[nodiscard]] qreal highlight() const { return m_highlight; }
    [[nodiscard]] const Spinner &spinner() const { return *m_spinner; }
    // Loading then leaves the button enabled, still taking no clicks, so that the keyboard focus and its
    // ring stay on it: disabled, Qt would hand the focus to the next control.
    void setKeepsFocusWhileLoading(bool keeps);
    virtual void stateChanged() { }

    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    [[nodiscard]] bool hitButton(const QPoint &position) const override;

private:
    void setHovered(bool hovered);
    void applyState();

    std::function<void()> m_action;
    bool m_isLoading = false;
    bool m_isDisabled = false;
    bool m_fullWidth = false;
    bool m_keepsFocusWhileLoading = false;
    bool m_isHovered = false;
    qreal m_highlight = 0;
    double m_shadowOpacity;
    QVariantAnimation *m_highlightAnimation;
    QGraphicsDropShadowEffect *m_shadow;
    Spinner *m_spinner;
};

} // namespace kestrelune
