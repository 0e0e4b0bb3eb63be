#pragma once

#include "model/Team.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;

namespace kestrelune {

class MacUserAvatar;
class RemoteImageLoader;
class Spinner;

// The capsule buttons of the team pages and sheets: the accent one (white label; optionally at 45 %
// while disabled, and a turning indicator beside its busy title) and the neutral one (primary colour
// at 7 %). Pressing deepens the accent to 82 %.
class SettingsTeamCapsuleButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Style { accent, neutral };

    SettingsTeamCapsuleButton(const QString &title, Style style, QWidget *parent = nullptr);

    // Drawn at 45 % while disabled instead of keeping the full accent.
    void setDimsWhenDisabled(bool dims);
    // Shows the indicator and `busyTitle` in place of the title.
    void setBusy(bool busy, const QString &busyTitle = {});
    [[nodiscard]] bool isBusy() const { return m_isBusy; }
    [[nodiscard]] QString shownTitle() const { return m_isBusy ? m_busyTitle : text(); }
    // The fill's opacity as drawn now.
    [[nodiscard]] double fillOpacity() const;
    // Left and right padding of the label.
    void setHorizontalPadding(int padding);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Style m_style;
    bool m_dimsWhenDisabled = false;
    bool m_isBusy = false;
    QString m_busyTitle;
    int m_horizontalPadding = 14;
    Spinner *m_spinner;
};

// The rounded card behind the team pages: the label colour at 5 %, radius 16.
class SettingsTeamCard : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The one red error line of the team pages: 12 points, medium, wrapped; hidden while empty so it
// takes no room.
class SettingsTeamErrorLabel : public QWidget {
    Q_OBJECT

public:
    explicit SettingsTeamErrorLabel(QWidget *parent = nullptr);

    void setMessage(const QString &message);
    [[nodiscard]] QString message() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColor();

    QLabel *m_label;
};

// A team's logo as a 40-point square with corner radius 8: the uploaded logo, else the first letter of
// the team's name (of the product's name for a blank one) on grey.
class SettingsTeamIcon : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 40;

    SettingsTeamIcon(std::shared_ptr<RemoteImageLoader> loader, const Team &team, QWidget *parent = nullptr);

    // Rebuilds the picture only when the name or logo changed.
    void setTeam(const Team &team);
    [[nodiscard]] MacUserAvatar *avatar() const { return m_avatar; }

private:
    std::shared_ptr<RemoteImageLoader> m_loader;
    QString m_name;
    std::optional<QString> m_icon;
    MacUserAvatar *m_avatar = nullptr;
};

} // namespace kestrelune
