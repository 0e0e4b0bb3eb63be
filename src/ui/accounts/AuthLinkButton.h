#pragma once

#include <QAbstractButton>

namespace kestrelune {

// A link of the sign-in screens: a button without chrome whose label is its text underlined, in the
// secondary label colour.
class AuthLinkButton : public QAbstractButton {
    Q_OBJECT

public:
    AuthLinkButton(const QString &text, int pixelSize, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace kestrelune
