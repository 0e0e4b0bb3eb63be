#pragma once

#include <QAbstractButton>

namespace kestrelune {

// The trailing button of the password fields: "eye" while the password is masked, "eye.slash" while
// it is shown in clear. Pressing it flips the state; the form reads it to mask the field. A Tab stop,
// ringed like the kit's other controls while the keyboard has brought the focus to it.
class PasswordVisibilityButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit PasswordVisibilityButton(QWidget *parent = nullptr);

    [[nodiscard]] bool isPasswordVisible() const { return isChecked(); }
    // The icon shown: "eye" or "eye.slash".
    [[nodiscard]] QString symbolName() const;
    [[nodiscard]] QSize sizeHint() const override { return { 20, 20 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    bool m_keyboardFocus = false;
};

} // namespace kestrelune
