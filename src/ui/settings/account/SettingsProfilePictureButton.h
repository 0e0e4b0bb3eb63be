#pragma once

#include <QAbstractButton>
#include <QString>

#include <memory>
#include <optional>

namespace kestrelune {

class MacUserAvatar;
class RemoteImageLoader;
class Spinner;

// The account's avatar as a 32-point button with rounded corners. While a picture uploads the
// avatar is dimmed under a small turning indicator and the button takes no clicks.
class SettingsProfilePictureButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int side = 32;
    static constexpr qreal cornerRadius = 7;

    explicit SettingsProfilePictureButton(std::shared_ptr<RemoteImageLoader> loader, QWidget *parent = nullptr);

    // Rebuilds the avatar only when something it shows changed.
    void setAvatar(const QString &name, const QString &fallback, const std::optional<QString> &photoUrl);
    [[nodiscard]] MacUserAvatar *avatar() const { return m_avatar; }

    [[nodiscard]] bool isUploading() const { return m_isUploading; }
    void setUploading(bool uploading);

    [[nodiscard]] QSize sizeHint() const override { return { side, side }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    [[nodiscard]] bool hitButton(const QPoint &position) const override;

private:
    std::shared_ptr<RemoteImageLoader> m_loader;
    MacUserAvatar *m_avatar = nullptr;
    QString m_name;
    QString m_fallback;
    std::optional<QString> m_photoUrl;
    bool m_hasAvatar = false;
    bool m_isUploading = false;
    Spinner *m_spinner;
    QWidget *m_indicator = nullptr;
};

} // namespace kestrelune
