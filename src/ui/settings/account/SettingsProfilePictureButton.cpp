/*
 * Shows an avatar as a rounded clickable button and marks a running upload on it. The button
 * paints nothing itself: a replaceable avatar child lies at the bottom, and an indicator child
 * above it draws the spinner. The avatar and the upload state may be set in either order, because
 * both setters apply the dimming that fits the current state and raise the indicator.
 */
#include "ui/settings/account/SettingsProfilePictureButton.h"

#include "ui/MacCachedRemoteImage.h"
#include "ui/SemanticColors.h"
#include "ui/Spinner.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>

namespace kestrelune {
namespace {

constexpr qreal uploadingOpacity = 0.45;
constexpr qreal uploadSpinnerSide = 14;

// Drawn above the avatar, which as a child would otherwise cover what the button paints.
class UploadIndicator : public QWidget {
public:
    UploadIndicator(const Spinner *spinner, QWidget *parent)
        : QWidget(parent)
        , m_spinner(spinner)
    {
        // Mouse events pass through to the button beneath, which the indicator covers completely.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Centres the spinner: at a width of 32 the left edge is (32 - 14) / 2 = 9, leaving 9
        // points on both sides.
        const QRectF bounds((width() - uploadSpinnerSide) / 2, (height() - uploadSpinnerSide) / 2, uploadSpinnerSide,
            uploadSpinnerSide);
        m_spinner->paint(painter, bounds, SemanticColors::of(*this).label);
    }

private:
    const Spinner *m_spinner;
};

} // namespace

SettingsProfilePictureButton::SettingsProfilePictureButton(std::shared_ptr<RemoteImageLoader> loader, QWidget *parent)
    : QAbstractButton(parent)
    , m_loader(std::move(loader))
    , m_spinner(new Spinner(this))
{
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    // A plain button, like the other plain buttons of the settings, takes no keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    m_indicator = new UploadIndicator(m_spinner, this);
    m_indicator->setGeometry(0, 0, side, side);
    m_indicator->hide();
    // The indicator has no timer; it repaints when the spinner reports a turn. `qOverload<>` picks
    // the `update` without parameters.
    connect(m_spinner, &Spinner::turned, m_indicator, qOverload<>(&QWidget::update));
}

void SettingsProfilePictureButton::setAvatar(
    const QString &name, const QString &fallback, const std::optional<QString> &photoUrl)
{
    // `m_hasAvatar` lets the first call through even when its values equal the empty defaults of
    // the members.
    if (m_hasAvatar && name == m_name && fallback == m_fallback && photoUrl == m_photoUrl) {
        return;
    }
    m_hasAvatar = true;
    m_name = name;
    m_fallback = fallback;
    m_photoUrl = photoUrl;
    // On the first call this deletes null, which does nothing. Later it also removes the old
    // avatar's opacity effect, which belongs to that widget.
    delete m_avatar;
    m_avatar = new MacUserAvatar(m_loader, name, fallback, photoUrl, side, cornerRadius, QFont::DemiBold, this);
    // Clicks belong to the button, not to the picture inside it.
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatar->setGeometry(0, 0, side, side);
    // A fresh avatar has no effect, so one that arrives during an upload has to be dimmed here;
    // `setUploading` will not run again for it.
    if (m_isUploading) {
        auto *dimming = new QGraphicsOpacityEffect(m_avatar);
        dimming->setOpacity(uploadingOpacity);
        m_avatar->setGraphicsEffect(dimming);
    }
    // A child added to a parent that is already visible stays hidden until it is shown.
    m_avatar->show();
    m_avatar->lower();
    m_indicator->raise();
}

void SettingsProfilePictureButton::setUploading(bool uploading)
{
    if (uploading == m_isUploading) {
        return;
    }
    m_isUploading = uploading;
    setEnabled(!uploading);
    if (m_avatar != nullptr) {
        if (uploading) {
            auto *dimming = new QGraphicsOpacityEffect(m_avatar);
            dimming->setOpacity(uploadingOpacity);
            m_avatar->setGraphicsEffect(dimming);
        } else {
            // Passing null makes Qt delete the installed effect, so the avatar is drawn at full
            // opacity again.
            m_avatar->setGraphicsEffect(nullptr);
        }
    }
    m_spinner->setRunning(uploading);
    m_indicator->setVisible(uploading);
    m_indicator->raise();
}

void SettingsProfilePictureButton::paintEvent(QPaintEvent * /*event*/)
{
    // The avatar and the indicator are children that paint themselves.
}

bool SettingsProfilePictureButton::hitButton(const QPoint &position) const
{
    // Clicks in the cut-off corners do not count. Point (0, 0) is about 9.9 from the corner's
    // centre at (7, 7), more than the radius of 7, so it misses.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    return shape.contains(position);
}

} // namespace kestrelune
