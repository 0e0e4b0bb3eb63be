#pragma once

#include "ui/CapsuleButton.h"

namespace kestrelune {

// The capsule-shaped main action button: a filled capsule in the label colour with the title in
// the window colour. While loading a spinner takes the title's place and the width stays.
class PrimaryButton final : public CapsuleButton {
    Q_OBJECT

public:
    PrimaryButton(const QString &title, std::function<void()> action, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void stateChanged() override;

private:
    [[nodiscard]] int horizontalPadding() const { return fullWidth() ? 24 : 32; }
};

} // namespace kestrelune
