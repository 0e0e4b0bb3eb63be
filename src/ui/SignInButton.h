#pragma once

#include "ui/CapsuleButton.h"

class QGraphicsOpacityEffect;

namespace kestrelune {

// The light capsule button of a sign-in method: the method's icon, then its title. It always
// stretches to the width it is offered; the full-width flag is kept for callers but changes nothing.
class SignInButton final : public CapsuleButton {
    Q_OBJECT

public:
    // Takes ownership of the leading view; while loading a spinner stands in its place.
    SignInButton(
        const QString &title, std::function<void()> action, QWidget *leading = nullptr, QWidget *parent = nullptr);

    [[nodiscard]] QWidget *leading() const { return m_leading; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void stateChanged() override;

private:
    [[nodiscard]] QSize leadingSize() const;
    // Where the leading view and the title go: the row of both, centred.
    [[nodiscard]] QRect leadingRect() const;
    [[nodiscard]] QRect titleRect() const;
    void placeLeading();

    QWidget *m_leading;
    QGraphicsOpacityEffect *m_leadingOpacity = nullptr;
};

} // namespace kestrelune
