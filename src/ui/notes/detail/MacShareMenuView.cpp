#include "ui/notes/detail/MacShareMenuView.h"

#include "ui/DisplayFont.h"
#include "ui/notes/detail/PaintedButton.h"

#include "ui/MacCachedRemoteImage.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/Spinner.h"
#include "ui/ToastViewModel.h"
#include "ui/WarningAlert.h"
#include "ui/askai/PopoverPresentation.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

namespace {

using AccessMode = MacShareMenuViewModel::AccessMode;

QColor systemGreen(Appearance appearance)
{
    return appearance == Appearance::dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

// A rounded card that floats above the control it belongs to, its arrow pointing at the control, and
// closes itself when the user clicks elsewhere. It is placed as the kit places its popovers: inside the
// window, moved along the control's edge where it would reach past it, and below the control where
// there is no room above. Its shape is a window mask, which needs no compositor, so it looks the same
// on every X11 desktop.
class AnchoredPopover final : public QWidget {
public:
    AnchoredPopover(QWidget &anchor, std::function<void()> onClosed)
        : QWidget(&anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
        , m_anchor(&anchor)
        , m_onClosed(std::move(onClosed))
    {
        setAttribute(Qt::WA_DeleteOnClose);
        m_frame = new QVBoxLayout(this);
        m_frame->setSpacing(0);
        m_content = new QVBoxLayout;
        m_content->setSpacing(0);
        m_frame->addLayout(m_content);
    }

    [[nodiscard]] QVBoxLayout &content() const { return *m_content; }

    void present()
    {
        m_frame->setContentsMargins(0, 0, 0, popoverArrowHeight);
        const QSize size = sizeHint();
        const QRect attachment(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
        const QScreen *screen = m_anchor->screen();
        const QRect screenArea = screen != nullptr ? screen->availableGeometry() : m_anchor->window()->geometry();
        m_placement = placePopover(
            attachment, size - QSize(0, popoverArrowHeight), Qt::TopEdge, screenArea, m_anchor->window()->geometry());
        m_attachment = attachment;
        if (m_placement.arrowEdge == Qt::BottomEdge) {
            m_frame->setContentsMargins(0, popoverArrowHeight, 0, 0);
        }
        setGeometry(m_placement.frame);
        // The mask runs along the outside of the outline, so that its right and bottom edges stay in.
        setMask(QRegion(shape(1).toFillPolygon().toPolygon()));
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        painter.fillRect(rect(), colors.windowBackground);
        painter.setPen(QPen(withOpacity(colors.primary, 0.2), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape().translated(0.5, 0.5));
    }

    void hideEvent(QHideEvent *event) override
    {
        QWidget::hideEvent(event);
        if (auto closed = std::exchange(m_onClosed, nullptr)) {
            closed();
        }
    }

private:
    // The card and its arrow, whose tip points at the middle of the control, kept clear of the card's
    // rounded corners; `grow` widens it to the right and downwards.
    [[nodiscard]] QPainterPath shape(qreal grow = 0) const
    {
        constexpr qreal radius = 10;
        constexpr qreal arrow = popoverArrowHeight;
        const bool below = m_placement.arrowEdge == Qt::BottomEdge;
        const QRectF card
            = QRectF(rect()).adjusted(0, below ? arrow : 0, grow - 1, below ? grow - 1 : grow - 1 - arrow);
        QPainterPath outline;
        outline.addRoundedRect(card, radius, radius);
        const qreal middle = std::clamp(qreal(m_attachment.center().x() - m_placement.frame.left()),
            card.left() + radius + arrow, card.right() - radius - arrow);
        QPainterPath tip;
        if (below) {
            tip.moveTo(middle - arrow, card.top() + 1);
            tip.lineTo(middle, card.top() - arrow);
            tip.lineTo(middle + arrow, card.top() + 1);
        } else {
            tip.moveTo(middle - arrow, card.bottom() - 1);
            tip.lineTo(middle, card.bottom() + arrow);
            tip.lineTo(middle + arrow, card.bottom() - 1);
        }
        tip.closeSubpath();
        return outline.united(tip);
    }

    QPointer<QWidget> m_anchor;
    std::function<void()> m_onClosed;
    QVBoxLayout *m_frame;
    QVBoxLayout *m_content;
    PopoverPlacement m_placement;
    QRect m_attachment;
};

// The e-mail field's rounded frame.
class FieldFrameWidget final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        const QColor control = appearanceOf(palette()) == Appearance::dark ? QColor(30, 30, 30) : Qt::white;
        painter.setPen(QPen(withOpacity(colors.primary, 0.2), 1));
        painter.setBrush(withOpacity(control, 0.5));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

QString accessTitle(AccessMode mode)
{
    return mode == AccessMode::everyone ? u"Anyone with this link"_s : u"Invited users only"_s;
}

QString accessSymbol(AccessMode mode)
{
    return mode == AccessMode::everyone ? u"globe"_s : u"lock"_s;
}

} // namespace

MacShareMenuView::MacShareMenuView(Recording recording, std::optional<User> owner, MacShareMenuViewModel &viewModel,
    bool showsHeader, Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_recording(std::move(recording))
    , m_owner(std::move(owner))
    , m_viewModel(&viewModel)
    , m_showsHeader(showsHeader)
    , m_environment(std::move(environment))
    , m_lastAccessMode(viewModel.currentAccessMode())
    , m_spinner(new Spinner(this))
{
    setFixedWidth(panelWidth);
    setAccessibleName(u"Share"_s);
    connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    if (m_showsHeader) {
        auto *header = new QHBoxLayout;
        header->setSpacing(12);
        auto *title = new SemanticLabel(u"Share"_s, SemanticLabel::Role::label, this);
        title->setFont(systemFont(15, QFont::Medium));
        header->addWidget(title);
        header->addStretch(1);
        m_closeButton = new PaintedButton(
            QSize(28, 28),
            [](QPainter &painter, const PaintedButton &button) {
                const SemanticColors colors = SemanticColors::of(button);
                painter.setPen(Qt::NoPen);
                painter.setBrush(withOpacity(colors.primary, button.isHovered() ? 0.1 : 0.06));
                painter.drawEllipse(QRectF(button.rect()));
                drawSymbol(painter, u"xmark"_s, QRectF(8, 8, 12, 12), colors.secondaryLabel, button);
            },
            this);
        m_closeButton->setAccessibleName(u"Close"_s);
        connect(m_closeButton, &QAbstractButton::clicked, this, [this] {
            if (m_environment.dismiss) {
                m_environment.dismiss();
            }
        });
        header->addWidget(m_closeButton);
        column->addLayout(header);
    }

    auto *invite = new QVBoxLayout;
    invite->setSpacing(0);
    auto *entry = new QHBoxLayout;
    entry->setSpacing(8);
    auto *fieldFrame = new FieldFrameWidget(this);
    fieldFrame->setFixedHeight(32);
    auto *fieldLayout = new QHBoxLayout(fieldFrame);
    fieldLayout->setContentsMargins(10, 0, 10, 0);
    m_emailField = new QLineEdit(fieldFrame);
    m_emailField->setFrame(false);
    m_emailField->setFont(systemFont(13));
    m_emailField->setPlaceholderText(u"Search or enter emails"_s);
    m_emailField->setAccessibleName(u"Search or enter emails"_s);
    m_emailField->setAttribute(Qt::WA_MacShowFocusRect, false);
    setClearBase(*m_emailField);
    m_emailField->setText(viewModel.enteredEmails());
    fieldLayout->addWidget(m_emailField);
    connect(m_emailField, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_viewModel) {
            m_viewModel->setEnteredEmails(text);
        }
    });
    entry->addWidget(fieldFrame, 1);
    m_shareButton = new PaintedButton(
        QSize(96, 32),
        [this](QPainter &painter, const PaintedButton &button) {
            const SemanticColors colors = SemanticColors::of(button);
            const bool enabled = button.isEnabled();
            painter.setOpacity(1);
            painter.setPen(Qt::NoPen);
            painter.setBrush(enabled ? colors.blue : withOpacity(colors.label, 0.26));
            const QRectF capsule(button.rect());
            painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
            if (m_viewModel && m_viewModel->isSubmittingShare()) {
                QRectF spin(0, 0, 14, 14);
                spin.moveCenter(capsule.center());
                m_spinner->paint(painter, spin, Qt::white);
                return;
            }
            painter.setFont(systemFont(13));
            painter.setPen(enabled ? QColor(Qt::white) : colors.secondaryLabel);
            painter.drawText(capsule, Qt::AlignCenter, u"Share"_s);
        },
        this);
    m_shareButton->setAccessibleName(u"Share"_s);
    connect(m_shareButton, &QAbstractButton::clicked, this, &MacShareMenuView::submitShare);
    entry->addWidget(m_shareButton);
    invite->addLayout(entry);
    invite->addSpacing(8);

    m_people = new QWidget(this);
    m_peopleLayout = new QVBoxLayout(m_people);
    m_peopleLayout->setContentsMargins(0, 0, 0, 0);
    m_peopleLayout->setSpacing(12);
    invite->addWidget(m_people);
    column->addLayout(invite);

    auto *general = new QVBoxLayout;
    general->setSpacing(12);
    auto *heading = new SemanticLabel(u"General access"_s, SemanticLabel::Role::secondaryLabel, this);
    heading->setFont(systemFont(12, QFont::DemiBold));
    heading->setObjectName(u"generalAccessHeading"_s);
    general->addWidget(heading);
    auto *access = new QHBoxLayout;
    access->setSpacing(12);
    m_accessModeButton = new PaintedButton(
        QSize(220, 32),
        [this](QPainter &painter, const PaintedButton &button) {
            if (!m_viewModel) {
                return;
            }
            const SemanticColors colors = SemanticColors::of(button);
            const Appearance appearance = appearanceOf(button.palette());
            const AccessMode mode = m_viewModel->currentAccessMode();
            const QColor tint = mode == AccessMode::everyone ? systemGreen(appearance) : colors.blue;
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(tint, 0.14));
            painter.drawRoundedRect(QRectF(0, 0, 32, 32), 8, 8);
            drawSymbol(painter, accessSymbol(mode), QRectF(9, 9, 14, 14), tint, button);
            painter.setFont(systemFont(13, QFont::Medium));
            painter.setPen(colors.label);
            const QString title = accessTitle(mode);
            const int titleWidth = QFontMetrics(painter.font()).horizontalAdvance(title);
            painter.drawText(QRectF(44, 0, titleWidth + 1, 32), Qt::AlignLeft | Qt::AlignVCenter, title);
            drawSymbol(
                painter, u"chevron.down"_s, QRectF(44 + titleWidth + 8, 10, 12, 12), colors.secondaryLabel, button);
        },
        this);
    m_accessModeButton->setAccessibleName(u"General access"_s);
    connect(m_accessModeButton, &QAbstractButton::clicked, this, &MacShareMenuView::toggleAccessModePopover);
    access->addWidget(m_accessModeButton);
    access->addStretch(1);
    m_copyLinkButton = new PaintedButton(
        QSize(96, 32),
        [this](QPainter &painter, const PaintedButton &button) {
            if (!m_viewModel) {
                return;
            }
            const Appearance appearance = appearanceOf(button.palette());
            const QColor tint = m_viewModel->currentAccessMode() == AccessMode::everyone
                ? systemGreen(appearance)
                : SemanticColors::of(button).blue;
            const QString text = m_didCopyLink ? u"Copied"_s : u"Copy link"_s;
            painter.setFont(systemFont(13, QFont::Medium));
            const int textWidth = QFontMetrics(painter.font()).horizontalAdvance(text);
            const qreal left = button.width() - textWidth - 8 - 14;
            const QRectF icon(left, 9, 14, 14);
            if (m_viewModel->isCopyingLink()) {
                m_spinner->paint(painter, icon, tint);
            } else {
                drawSymbol(painter, m_didCopyLink ? u"checkmark"_s : u"link"_s, icon, tint, button);
            }
            painter.setPen(tint);
            painter.drawText(QRectF(left + 14 + 8, 0, textWidth + 1, 32), Qt::AlignLeft | Qt::AlignVCenter, text);
        },
        this);
    m_copyLinkButton->setAccessibleName(u"Copy link"_s);
    connect(m_copyLinkButton, &QAbstractButton::clicked, this, &MacShareMenuView::copyLink);
    access->addWidget(m_copyLinkButton);
    general->addLayout(access);
    column->addLayout(general);

    connect(&viewModel, &MacShareMenuViewModel::stateChanged, this, &MacShareMenuView::refresh);
    connect(
        &viewModel, &MacShareMenuViewModel::shareErrorMessageChanged, this, &MacShareMenuView::presentSharingFailed);
    refresh();
}

MacShareMenuView::~MacShareMenuView()
{
    m_loadTask.cancel();
    m_copyLinkResetTask.cancel();
    if (m_accessModePopover) {
        m_accessModePopover->deleteLater();
    }
    closeSharedUserPopover();
}

QString MacShareMenuView::capitalizedStatus(const QString &status)
{
    QString result = status.toLower();
    bool startOfWord = true;
    for (QChar &character : result) {
        if (character.isLetterOrNumber()) {
            if (startOfWord) {
                character = character.toUpper();
            }
            startOfWord = false;
        } else {
            startOfWord = true;
        }
    }
    return result;
}

QStringList MacShareMenuView::personTitles() const
{
    QStringList titles;
    for (const QLabel *label : m_people->findChildren<QLabel *>(u"personTitle"_s)) {
        titles.append(label->text());
    }
    return titles;
}

QAbstractButton *MacShareMenuView::statusButton(const QString &email) const
{
    for (QAbstractButton *button : m_statusButtons) {
        if (button->property("email").toString() == email) {
            return button;
        }
    }
    return nullptr;
}

void MacShareMenuView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_loadTask.cancel();
    m_loadTask = TaskHandle([model = m_viewModel, recording = m_recording](CancellationToken) -> QCoro::Task<void> {
        if (model) {
            co_await model->load(recording, true);
        }
    });
}

void MacShareMenuView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_loadTask.cancel();
    m_loadTask = TaskHandle();
}

void MacShareMenuView::refresh()
{
    if (!m_viewModel) {
        return;
    }
    MacShareMenuViewModel &model = *m_viewModel;
    if (model.currentAccessMode() != m_lastAccessMode) {
        m_lastAccessMode = model.currentAccessMode();
        resetCopiedState();
    }
    if (m_emailField->text() != model.enteredEmails()) {
        m_emailField->setText(model.enteredEmails());
    }
    m_shareButton->setEnabled(!model.isSubmittingShare() && !model.enteredEmails().trimmed().isEmpty());
    m_copyLinkButton->setEnabled(!model.isCopyingLink());
    m_copyLinkButton->setAccessibleName(m_didCopyLink ? u"Copied"_s : u"Copy link"_s);
    m_accessModeButton->setAccessibleName(u"General access: "_s + accessTitle(model.currentAccessMode()));
    m_spinner->setRunning(model.isSubmittingShare() || model.isCopyingLink() || model.revokingEmail().has_value());
    rebuildPeople();
    update();
    m_shareButton->update();
    m_copyLinkButton->update();
    m_accessModeButton->update();
}

QWidget *MacShareMenuView::makePersonRow(
    const QString &title, const QString &subtitle, const std::optional<QString> &photo, QWidget *trailing)
{
    auto *row = new QWidget(m_people);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    auto *avatar = new MacUserAvatar(m_environment.imageLoader, title, title,
        m_environment.imageLoader ? photo : std::nullopt, 32, std::nullopt, QFont::DemiBold, row);
    layout->addWidget(avatar);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = new SemanticLabel(title, SemanticLabel::Role::label, row);
    titleLabel->setObjectName(u"personTitle"_s);
    titleLabel->setFont(systemFont(13, QFont::Medium));
    auto *subtitleLabel = new SemanticLabel(subtitle, SemanticLabel::Role::secondaryLabel, row);
    subtitleLabel->setFont(systemFont(12));
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    layout->addLayout(texts, 1);
    trailing->setParent(row);
    layout->addWidget(trailing, 0, Qt::AlignVCenter);
    return row;
}

void MacShareMenuView::rebuildPeople()
{
    const MacShareMenuViewModel &model = *m_viewModel;
    QStringList keyParts {
        m_owner ? m_owner->email : QString(),
        model.revokingEmail().value_or(QString()),
        model.isLoadingSharedUsers() ? u"loading"_s : QString(),
    };
    for (const SharedUser &user : model.sharedUsers()) {
        keyParts << user.email << user.name.value_or(QString()) << user.photo_url.value_or(QString()) << user.status;
    }
    const QString key = keyParts.join(u'\n');
    if (key == m_peopleKey) {
        for (QAbstractButton *button : std::as_const(m_statusButtons)) {
            button->update();
        }
        return;
    }
    m_peopleKey = key;
    m_statusButtons.clear();
    while (QLayoutItem *item = m_peopleLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_owner) {
        auto *ownerLabel = new SemanticLabel(u"Owner"_s, SemanticLabel::Role::secondaryLabel, nullptr);
        ownerLabel->setFont(systemFont(12, QFont::Medium));
        m_peopleLayout->addWidget(makePersonRow(
            m_owner->name.value_or(QString()) + u" (You)"_s, m_owner->email, m_owner->photoUrl, ownerLabel));
    }
    for (const SharedUser &user : model.sharedUsers()) {
        const QString status = capitalizedStatus(user.status);
        auto *button = new PaintedButton(
            QSize(0, 24),
            [this, email = user.email, status](QPainter &painter, const PaintedButton &button) {
                const SemanticColors colors = SemanticColors::of(button);
                if (m_viewModel && m_viewModel->revokingEmail() == email) {
                    m_spinner->paint(painter, QRectF(button.width() - 14, 5, 14, 14), colors.secondaryLabel);
                    return;
                }
                painter.setFont(systemFont(12, QFont::Medium));
                painter.setPen(colors.secondaryLabel);
                const int textWidth = QFontMetrics(painter.font()).horizontalAdvance(status);
                painter.drawText(
                    QRectF(0, 0, textWidth + 1, button.height()), Qt::AlignLeft | Qt::AlignVCenter, status);
                drawSymbol(painter, u"chevron.down"_s, QRectF(textWidth + 6, 7, 10, 10), colors.secondaryLabel, button);
            },
            nullptr);
        button->setPreferredSize(QSize(QFontMetrics(systemFont(12, QFont::Medium)).horizontalAdvance(status) + 18, 24));
        button->setProperty("email", user.email);
        button->setAccessibleName(status);
        button->setEnabled(!model.revokingEmail().has_value());
        connect(button, &QAbstractButton::clicked, this, [this, email = user.email] { openSharedUserPopover(email); });
        m_statusButtons.append(button);
        m_peopleLayout->addWidget(makePersonRow(user.name.value_or(user.email), user.email, user.photo_url, button));
    }
    m_people->setVisible(m_peopleLayout->count() > 0);
    adjustSize();
}

void MacShareMenuView::resetCopiedState()
{
    m_copyLinkResetTask.cancel();
    m_copyLinkResetTask = TaskHandle();
    m_didCopyLink = false;
    if (m_copyLinkButton != nullptr) {
        m_copyLinkButton->setAccessibleName(u"Copy link"_s);
        m_copyLinkButton->update();
    }
}

void MacShareMenuView::toggleAccessModePopover()
{
    if (m_accessModePopover) {
        m_accessModePopover->close();
        return;
    }
    auto *popover = new AnchoredPopover(*m_accessModeButton, [] {});
    popover->content().setContentsMargins(12, 12, 12, 12);
    popover->content().setSpacing(4);
    const std::pair<AccessMode, QString> options[] = { { AccessMode::everyone, u"Anyone with this link"_s },
        { AccessMode::selectedUsers, u"Only people invited"_s } };
    for (const auto &[mode, title] : options) {
        auto *option = new PaintedButton(
            QSize(240, 36),
            [this, mode = mode, title = title](QPainter &painter, const PaintedButton &button) {
                const SemanticColors colors = SemanticColors::of(button);
                const bool selected = m_viewModel != nullptr && m_viewModel->currentAccessMode() == mode;
                painter.setPen(Qt::NoPen);
                if (selected || button.isHovered()) {
                    painter.setBrush(withOpacity(colors.primary, selected ? 0.075 : 0.04));
                    painter.drawRoundedRect(QRectF(button.rect()), 8, 8);
                }
                painter.setBrush(withOpacity(colors.primary, 0.1));
                painter.drawRoundedRect(QRectF(4, 4, 28, 28), 8, 8);
                drawSymbol(painter, accessSymbol(mode), QRectF(11, 11, 14, 14), colors.secondaryLabel, button);
                painter.setFont(systemFont(13, QFont::Medium));
                painter.setPen(colors.label);
                painter.drawText(
                    QRectF(40, 0, button.width() - 70, button.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
                if (selected) {
                    drawSymbol(
                        painter, u"checkmark"_s, QRectF(button.width() - 8 - 13, 11.5, 13, 13), colors.label, button);
                }
            },
            popover);
        option->setAccessibleName(title);
        connect(option, &QAbstractButton::clicked, this, [this, mode = mode] { chooseAccessMode(mode); });
        popover->content().addWidget(option);
    }
    m_accessModePopover = popover;
    popover->present();
}

void MacShareMenuView::chooseAccessMode(AccessMode mode)
{
    if (!m_viewModel) {
        return;
    }
    const bool differs = mode != m_viewModel->currentAccessMode();
    if (m_accessModePopover) {
        m_accessModePopover->close();
    }
    startDetached([](QPointer<MacShareMenuView> self, QPointer<MacShareMenuViewModel> model, AccessMode mode,
                      bool differs) -> QCoro::Task<void> {
        if (!model) {
            co_return;
        }
        co_await model->selectAccessMode(mode);
        if (!self || !differs) {
            co_return;
        }
        if (mode == AccessMode::everyone) {
            self->showToast(u"Anyone with the link can access"_s, u"Copy link to share"_s);
        } else {
            self->showToast(u"Only invited people can access"_s, u"Copy link to share with them"_s);
        }
    }(QPointer(this), m_viewModel, mode, differs));
}

void MacShareMenuView::copyLink()
{
    resetCopiedState();
    startDetached([](QPointer<MacShareMenuView> self, QPointer<MacShareMenuViewModel> model) -> QCoro::Task<void> {
        if (!model) {
            co_return;
        }
        const bool copied = co_await model->copyLink();
        if (!self || !model || !copied) {
            co_return;
        }
        self->m_didCopyLink = true;
        self->m_copyLinkButton->setAccessibleName(u"Copied"_s);
        self->m_copyLinkButton->update();
        if (model->currentAccessMode() == AccessMode::everyone) {
            self->showToast(u"Public link copied to clipboard"_s, u"Anyone with this link can view"_s);
        } else {
            self->showToast(u"Link copied to clipboard"_s, u"Only invited people can access"_s);
        }
        self->m_copyLinkResetTask
            = TaskHandle([self, clock = self->m_environment.clock](CancellationToken token) -> QCoro::Task<void> {
                  co_await clock->sleep(copiedDuration, token);
                  if (token.isCancelled() || !self) {
                      co_return;
                  }
                  self->m_didCopyLink = false;
                  self->m_copyLinkButton->setAccessibleName(u"Copy link"_s);
                  self->m_copyLinkButton->update();
              });
    }(QPointer(this), m_viewModel));
}

void MacShareMenuView::submitShare()
{
    if (m_viewModel == nullptr || m_viewModel->isSubmittingShare()
        || m_viewModel->enteredEmails().trimmed().isEmpty()) {
        return;
    }
    startDetached([](QPointer<MacShareMenuViewModel> model) -> QCoro::Task<void> {
        if (model) {
            co_await model->submitShare();
        }
    }(m_viewModel));
}

void MacShareMenuView::openSharedUserPopover(const QString &email)
{
    closeSharedUserPopover();
    QAbstractButton *anchor = statusButton(email);
    if (anchor == nullptr || !m_viewModel) {
        return;
    }
    std::optional<SharedUser> person;
    for (const SharedUser &user : m_viewModel->sharedUsers()) {
        if (user.email == email) {
            person = user;
        }
    }
    if (!person) {
        return;
    }
    m_activeSharedUserPopoverEmail = email;
    auto *popover = new AnchoredPopover(*anchor, [this, self = QPointer(this), email] {
        if (self && m_activeSharedUserPopoverEmail == email) {
            m_activeSharedUserPopoverEmail.reset();
        }
    });
    popover->content().setContentsMargins(4, 4, 4, 4);
    auto *remove = new PaintedButton(
        QSize(170 - 8, 40),
        [this, email](QPainter &painter, const PaintedButton &button) {
            const SemanticColors colors = SemanticColors::of(button);
            if (button.isHovered()) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(withOpacity(colors.red, 0.08));
                painter.drawRoundedRect(QRectF(button.rect()), 6, 6);
            }
            const QRectF icon(12, 12, 16, 16);
            if (m_viewModel && m_viewModel->revokingEmail() == email) {
                m_spinner->paint(painter, icon, colors.red);
            } else {
                drawSymbol(painter, u"trash"_s, icon, colors.red, button);
            }
            painter.setFont(systemFont(14, QFont::Medium));
            painter.setPen(colors.red);
            painter.drawText(
                QRectF(36, 0, button.width() - 48, button.height()), Qt::AlignLeft | Qt::AlignVCenter, u"Delete"_s);
        },
        popover);
    remove->setAccessibleName(u"Delete"_s);
    remove->setEnabled(!m_viewModel->revokingEmail() && !m_viewModel->isLoadingSharedUsers());
    connect(remove, &QAbstractButton::clicked, this, [this, user = *person] { revoke(user); });
    popover->content().addWidget(remove);
    m_sharedUserPopover = popover;
    popover->present();
}

void MacShareMenuView::closeSharedUserPopover()
{
    m_activeSharedUserPopoverEmail.reset();
    if (m_sharedUserPopover) {
        m_sharedUserPopover->close();
    }
}

void MacShareMenuView::revoke(const SharedUser &user)
{
    closeSharedUserPopover();
    startDetached([](QPointer<MacShareMenuViewModel> model, SharedUser user) -> QCoro::Task<void> {
        if (model) {
            co_await model->revoke(std::move(user));
        }
    }(m_viewModel, user));
}

void MacShareMenuView::showToast(const QString &title, const QString &subtitle)
{
    if (m_environment.toastViewModel) {
        m_environment.toastViewModel->showBottomToast(title, subtitle, toastDuration);
    }
}

void MacShareMenuView::presentSharingFailed()
{
    if (m_viewModel && !m_viewModel->shareErrorMessage() && m_sharingFailedAlert) {
        // Cleared elsewhere: the alert has nothing left to say.
        m_sharingFailedAlert->close();
        return;
    }
    if (!m_viewModel || !m_viewModel->shareErrorMessage() || m_sharingFailedAlert || !isVisible()) {
        return;
    }
    const QString message
        = m_viewModel->shareErrorMessage()->isEmpty() ? u"Something went wrong."_s : *m_viewModel->shareErrorMessage();
    QMessageBox *alert = makeWarningAlert(this, u"Sharing Failed"_s, message);
    alert->addButton(u"OK"_s, QMessageBox::RejectRole);
    connect(alert, &QMessageBox::finished, this, [model = m_viewModel] {
        if (model) {
            model->setShareErrorMessage(std::nullopt);
        }
    });
    m_sharingFailedAlert = alert;
    alert->open();
}

} // namespace kestrelune
