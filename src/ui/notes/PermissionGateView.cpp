/*
 * Shows three permissions as rows in a box, each with either a button to get it or a "Granted"
 * pill, above a Continue button. The states live in the permission manager: its change signals
 * lead to updateRows(), which sets the rows and Continue afresh. The row buttons open the system
 * settings, start a request on the manager, or both. Continue has the manager read the states
 * again and emits continued() only if the microphone is granted afterwards. Work that waits runs
 * in detached coroutines, which hold QPointers because the view or the manager may go before they
 * resume.
 */
#include "ui/notes/PermissionGateView.h"

#include "foundation/Cancellation.h"
#include "ui/AssetColors.h"
#include "ui/DisplayFont.h"
#include "ui/PrimaryButton.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/SymbolImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace kestrelune {
namespace {

using namespace Qt::StringLiterals;

constexpr int boxWidth = 530;
constexpr qreal boxRadius = 20;

using Status = PermissionManagerV2::PermissionStatus;
using Kind = PermissionManagerV2::PermissionKind;

// The green "Granted" pill.
class GrantedPill : public QWidget {
public:
    explicit GrantedPill(QWidget *parent)
        : QWidget(parent)
    {
        // Must be the font paintEvent() draws with, or the fixed size no longer fits the text.
        const QFontMetrics metrics(systemFont(13, QFont::Medium));
        // Margin, symbol, gap, text, margin: a text 50 wide and 16 high gives a pill of 102 by 32.
        setFixedSize(16 + 12 + 8 + metrics.horizontalAdvance(u"Granted"_s) + 16, metrics.height() + 16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Appearance appearance = appearanceOf(palette());
        const QColor green = assetcolors::accentGreen().color(appearance);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(green, 0.1));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        painter.drawPixmap(QRect(16, (height() - 12) / 2, 12, 12),
            renderSymbol(u"checkmark"_s, QSize(12, 12), green, devicePixelRatioF()));
        painter.setFont(systemFont(13, QFont::Medium));
        painter.setPen(green);
        // The text starts after the margin, symbol and gap (36 in all); the rectangle runs on to
        // the right edge, and left alignment keeps the last 16 free.
        painter.drawText(QRect(16 + 12 + 8, 0, width() - 36, height()), Qt::AlignLeft | Qt::AlignVCenter, u"Granted"_s);
    }
};

} // namespace

PermissionSecondaryButton::PermissionSecondaryButton(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setFont(systemFont(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
}

QSize PermissionSecondaryButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // 16 on either side of the title and 8 above and below it.
    return { metrics.horizontalAdvance(text()) + 32, metrics.height() + 16 };
}

void PermissionSecondaryButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    // The opacity applies to all that is drawn after it, so fill and title fade together.
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    QRectF box = QRectF(rect());
    if (isDown()) {
        // Pressed, the button gives a little.
        box = box.adjusted(box.width() * 0.005, box.height() * 0.005, -box.width() * 0.005, -box.height() * 0.005);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colors.primary, appearanceOf(palette()) == Appearance::dark ? 0.12 : 0.06));
    painter.drawRoundedRect(box, 8, 8);
    painter.setPen(colors.label);
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter, text());
}

PermissionGateRow::PermissionGateRow(
    const QString &title, const QString &buttonTitle, const QString &consequence, QWidget *parent)
    : QWidget(parent)
    , m_consequence(new SemanticLabel(consequence, SemanticLabel::Role::secondaryLabel, this))
    , m_button(new PermissionSecondaryButton(buttonTitle, this))
    , m_pill(new GrantedPill(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 17, 18, 17);
    row->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *titleLabel = new SemanticLabel(title, SemanticLabel::Role::label, this);
    titleLabel->setFont(systemFont(13));
    texts->addWidget(titleLabel);
    m_consequence->setFont(systemFont(11));
    texts->addWidget(m_consequence);
    row->addLayout(texts, 1);
    row->addSpacing(12);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    row->addWidget(m_pill, 0, Qt::AlignVCenter);
    // Settles at once which of pill and button shows; the view sets the real state through
    // updateRows().
    setGranted(false);
}

void PermissionGateRow::setGranted(bool granted)
{
    m_pill->setVisible(granted);
    m_button->setVisible(!granted);
    // The microphone row has no consequence text; hiding the empty label keeps it from taking room
    // under the title.
    m_consequence->setVisible(!granted && !m_consequence->text().isEmpty());
}

// The manager is held by reference and must outlive the view.
PermissionGateView::PermissionGateView(PermissionManagerV2 &permissionManager, QWidget *parent)
    : QWidget(parent)
    , m_permissionManager(permissionManager)
    , m_box(new QWidget(this))
    , m_continue(new PrimaryButton(
          u"Continue"_s, [this] { continueWithFreshStates(); }, this))
{
    // The Row values are the indexes into m_rows, so they also give the order from top to bottom.
    // All three rows must exist before the layout loop and updateRows() use them.
    m_rows[microphone] = new PermissionGateRow(u"Transcribe my voice"_s, u"Enable microphone"_s, QString(), m_box);
    m_rows[systemAudio] = new PermissionGateRow(u"Transcribe other people's voices"_s, u"Enable system audio"_s,
        u"Without it, meetings record only your microphone."_s, m_box);
    m_rows[accessibility] = new PermissionGateRow(
        u"Dictate my voice"_s, u"Enable accessibility"_s, u"Without it, no global shortcut and no paste."_s, m_box);

    auto *boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    // The gap of one pixel between rows is where paintEvent() draws the separators.
    boxLayout->setSpacing(1);
    for (PermissionGateRow *row : m_rows) {
        boxLayout->addWidget(row);
    }
    m_box->setFixedWidth(boxWidth);

    auto *heading = new SemanticLabel(u"We need some permissions"_s, SemanticLabel::Role::label, this);
    heading->setFont(instrumentSerifFont(32));
    heading->setAlignment(Qt::AlignCenter);

    auto *footnote = new QWidget(this);
    auto *footRow = new QHBoxLayout(footnote);
    footRow->setContentsMargins(0, 0, 0, 0);
    footRow->setSpacing(5);
    footRow->addWidget(new SymbolImage(u"shield.lefthalf.filled"_s, 12, SymbolImage::Tint::secondaryLabel, footnote));
    auto *footText
        = new SemanticLabel(u"Nothing is recorded unless you start it"_s, SemanticLabel::Role::label, footnote);
    footText->setFont(systemFont(12));
    footText->setOpacity(0.3);
    footRow->addWidget(footText);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 36, 32, 36);
    column->setSpacing(28);
    // The two equal stretches centre the column; the 48 on top of the first one has no counterpart
    // below, so the content sits 24 under the middle.
    column->addStretch(1);
    column->addSpacing(48);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    column->addWidget(m_box, 0, Qt::AlignHCenter);
    column->addWidget(m_continue, 0, Qt::AlignHCenter);
    column->addWidget(footnote, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(m_rows[microphone]->button(), &QAbstractButton::clicked, this, &PermissionGateView::requestMicrophone);
    connect(m_rows[systemAudio]->button(), &QAbstractButton::clicked, this,
        [this] { m_permissionManager.openSystemSettings(Kind::screenRecording); });
    connect(
        m_rows[accessibility]->button(), &QAbstractButton::clicked, this, &PermissionGateView::requestAccessibility);
    connect(&m_permissionManager, &PermissionManagerV2::audioPermissionChanged, this, &PermissionGateView::updateRows);
    connect(&m_permissionManager, &PermissionManagerV2::screenPermissionChanged, this, &PermissionGateView::updateRows);
    connect(&m_permissionManager, &PermissionManagerV2::accessibilityPermissionChanged, this,
        &PermissionGateView::updateRows);
    // The signals tell only of changes, so the states at opening are read here.
    updateRows();
}

bool PermissionGateView::canContinue() const
{
    return m_permissionManager.audioPermission() == Status::granted;
}

// Reads all three states whichever signal came, so it can run at any time and in any order.
void PermissionGateView::updateRows()
{
    m_rows[microphone]->setGranted(m_permissionManager.audioPermission() == Status::granted);
    m_rows[systemAudio]->setGranted(m_permissionManager.screenPermission() == Status::granted);
    m_rows[accessibility]->setGranted(m_permissionManager.accessibilityPermission() == Status::granted);
    m_continue->setIsDisabled(!canContinue());
    update();
}

void PermissionGateView::setRefreshing(bool refreshing)
{
    m_isRefreshing = refreshing;
    for (PermissionGateRow *row : m_rows) {
        row->button()->setEnabled(!refreshing);
    }
}

// A denied microphone takes the path over a refresh and, if need be, the settings; any other state
// goes straight to the request. The lambdas capture nothing and take the pointer as a parameter,
// because a coroutine keeps its parameters but not the captures of a temporary lambda.
void PermissionGateView::requestMicrophone()
{
    if (m_permissionManager.audioPermission() == Status::denied) {
        // No prompt can grant it and nothing tells the window when the sound setup changes: the
        // states are read again first, and the way to give it shown only while it is still missing.
        startDetached([](QPointer<PermissionManagerV2> manager) -> QCoro::Task<void> {
            if (!manager) {
                co_return;
            }
            co_await manager->refreshPermissions();
            // The manager may have gone during the wait, so the pointer is checked again.
            if (manager && manager->audioPermission() != Status::granted) {
                manager->openSystemSettings(Kind::microphone);
            }
        }(QPointer(&m_permissionManager)));
        return;
    }
    // The answer is not used: the row changes when the states are next read.
    startDetached([](QPointer<PermissionManagerV2> manager) -> QCoro::Task<void> {
        if (manager) {
            co_await manager->requestPermission(Kind::microphone);
        }
    }(QPointer(&m_permissionManager)));
}

void PermissionGateView::requestAccessibility()
{
    m_permissionManager.openSystemSettings(Kind::accessibility);
    startDetached([](QPointer<PermissionManagerV2> manager) -> QCoro::Task<void> {
        if (manager) {
            co_await manager->requestPermission(Kind::accessibility);
        }
    }(QPointer(&m_permissionManager)));
}

void PermissionGateView::continueWithFreshStates()
{
    // setRefreshing() disables only the row buttons, so a second click on Continue can arrive
    // during a refresh and is dropped here.
    if (m_isRefreshing) {
        return;
    }
    setRefreshing(true);
    startDetached([](QPointer<PermissionGateView> gate, QPointer<PermissionManagerV2> manager) -> QCoro::Task<void> {
        if (manager) {
            co_await manager->refreshPermissions();
        }
        if (gate) {
            // Comes before the signal, whose receiver may take the view away; nothing touches the
            // view after it.
            gate->setRefreshing(false);
            if (gate->canContinue()) {
                Q_EMIT gate->continued();
            }
        }
    }(QPointer(this), QPointer(&m_permissionManager)));
}

void PermissionGateView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    painter.fillRect(rect(), colors.windowBackground);
    // The half pixel puts the one-pixel pen on whole pixels: a box from 100 to 630 is stroked at
    // 100.5 and 629.5.
    const QRectF box = QRectF(m_box->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withOpacity(colors.primary, 0.05), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, boxRadius, boxRadius);
    painter.setPen(QPen(withOpacity(colors.primary, 0.25 * 0.4), 1));
    // Starts at the second row, so there are lines between rows but none above the first.
    for (int index = 1; index < int(m_rows.size()); ++index) {
        // Row positions are relative to the box. With the box at 200 and a row at 51, the line
        // lies at 250.5, the middle of the gap above that row.
        const qreal y = m_box->geometry().top() + m_rows.at(index)->geometry().top() - 0.5;
        painter.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
    }
}

} // namespace kestrelune
