#pragma once

#include "settings/GeneralThemeOption.h"

#include <QAbstractButton>
#include <QWidget>

namespace kestrelune {

class Spinner;

// The settings' on/off switch in the small size: a capsule track, blue while on, with a round
// knob. Checkable; a disabled switch shows its state faded. Its focus ring is its row's to draw, outside
// the track (ringOutside).
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit SettingsSwitch(const QString &accessibleName, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return { 32, 18 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// One theme choice: a small picture of a window in that look over its caption. While chosen the picture
// is outlined in the accent colour and carries a check mark in an accent disc, which the keyboard's ring
// never looks like. 110 wide; the ring stands round the picture with a gap, inside the card, so that a
// chosen card with the focus shows both.
class SettingsThemeCard : public QAbstractButton {
    Q_OBJECT

public:
    // The band above the picture that holds the top of the ring.
    static constexpr int ringRoom = 5;

    SettingsThemeCard(GeneralThemeOption option, QWidget *parent = nullptr);

    [[nodiscard]] GeneralThemeOption option() const { return m_option; }
    [[nodiscard]] bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);
    // "Auto", "Light" or "Dark".
    [[nodiscard]] static QString caption(GeneralThemeOption option);
    // Where the picture stands in the card.
    [[nodiscard]] QRectF pictureRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    GeneralThemeOption m_option;
    bool m_isSelected = false;
};

// The small turning arc shown while a save runs; hidden when idle.
class SettingsProgressView : public QWidget {
    Q_OBJECT

public:
    explicit SettingsProgressView(QWidget *parent = nullptr);

    void setRunning(bool running);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Spinner *m_spinner;
};

} // namespace kestrelune
