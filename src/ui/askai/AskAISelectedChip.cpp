/*
 * Draws the chips for active choices and keeps a row of them in step with the choice bindings. A
 * chip measures and paints its own symbol and title, while a child button at its trailing end
 * takes the click. The row keeps no choices of its own beyond the bindings: refresh asks for the
 * active chips and rebuilds each view. A click on a close button changes the bindings first, then
 * rebuilds the row, then reports the removed chip's id.
 */
#include "ui/askai/AskAISelectedChip.h"

#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"
#include "ui/askai/AskAIPainting.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

constexpr int selectedChipHeight = 30;
constexpr int chipLeading = 10;
constexpr int chipTrailing = 4;
constexpr int chipSpacing = 6;
constexpr int chipSymbolSide = 12;
constexpr int closeSymbolSide = 11;
constexpr int closePadding = 6;
constexpr int chipRowSpacing = 6;
constexpr int rowVerticalPadding = 1;

// Both the width in sizeHint and the painting take this font; if they differed, the title would no
// longer fit its chip.
QFont chipFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

class ChipCloseButton final : public askai::PlainButton {
public:
    explicit ChipCloseButton(QWidget *parent)
        : PlainButton(parent)
    {
        // The padding widens the clickable area around the symbol: 11 + 2 × 6 makes a 23 × 23
        // button.
        setFixedSize(closeSymbolSide + 2 * closePadding, closeSymbolSide + 2 * closePadding);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(colors.primary, isDown() ? 0.14 : 0.06));
        painter.drawEllipse(QRectF(rect()));
        if (showsFocusRing()) {
            QPainterPath ring;
            ring.addEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
            askai::drawFocusRing(painter, ring, colors);
        }
        painter.drawPixmap(QPointF(closePadding, closePadding),
            renderSymbol(u"xmark"_s, { closeSymbolSide, closeSymbolSide }, colors.primary, devicePixelRatioF()));
    }
};

} // namespace

AskAISelectedChip::AskAISelectedChip(
    const QString &title, std::optional<QString> iconName, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_iconName(std::move(iconName))
    , m_closeButton(new ChipCloseButton(this))
{
    setAccessibleName(title);
    m_closeButton->setAccessibleName(tr("Remove %1").arg(title));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_closeButton, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
        // Calling an empty std::function would throw, and the row passes an empty one because it
        // connects to the close button itself.
        if (onClose) {
            onClose();
        }
    });
}

QSize AskAISelectedChip::sizeHint() const
{
    // A title 50.2 wide needs 10 + 50.2 + 6 + 23 + 4 = 93.2, and 111.2 with an icon, rounded up to
    // 112 so the text is never short of a fraction. These terms must match the positions used in
    // paintEvent and resizeEvent.
    double width = chipLeading + QFontMetricsF(chipFont()).horizontalAdvance(m_title) + chipSpacing
        + m_closeButton->width() + chipTrailing;
    if (m_iconName) {
        width += chipSymbolSide + chipSpacing;
    }
    return { static_cast<int>(std::ceil(width)), selectedChipHeight };
}

QSize AskAISelectedChip::minimumSizeHint() const
{
    return sizeHint();
}

void AskAISelectedChip::paintEvent(QPaintEvent *)
{
    const SemanticColors colors = SemanticColors::of(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withOpacity(colors.primary, 0.14), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // Moving the outline in by half a pixel keeps the 1 wide pen, which is centred on the path,
    // inside the widget.
    painter.drawPath(askai::capsulePath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
    double x = chipLeading;
    if (m_iconName) {
        painter.drawPixmap(QPointF(x, (height() - chipSymbolSide) / 2.0),
            renderSymbol(*m_iconName, { chipSymbolSide, chipSymbolSide }, colors.blue, devicePixelRatioF()));
        x += chipSymbolSide + chipSpacing;
    }
    painter.setFont(chipFont());
    painter.setPen(colors.blue);
    // The title ends one gap before the close button, so its room depends on where resizeEvent put
    // that button: at width 112 with an icon it runs from 28 to 79.
    painter.drawText(
        QRectF(x, 0, m_closeButton->x() - chipSpacing - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
}

void AskAISelectedChip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_closeButton->move(width() - chipTrailing - m_closeButton->width(), (height() - m_closeButton->height()) / 2);
}

AskAIActiveChipRow::AskAIActiveChipRow(AskAIChoiceBindings choices, QWidget *parent)
    : QWidget(parent)
    , m_choices(std::move(choices))
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, rowVerticalPadding, 0, rowVerticalPadding);
    m_layout->setSpacing(chipRowSpacing);
    m_layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    refresh();
}

void AskAIActiveChipRow::refresh()
{
    m_chips = askAIActiveChips(m_choices);
    // An item taken from the layout belongs to the caller, and deleting it leaves its widget
    // alive, so the two are released separately. Hiding the old chip removes it from view at once,
    // before its deferred deletion.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *chip = item->widget()) {
            chip->hide();
            // The chip whose close button led here is still inside its click.
            chip->deleteLater();
        }
        delete item;
    }
    for (const AskAIActiveChip &chip : std::as_const(m_chips)) {
        auto *view = new AskAISelectedChip(chip.title(), chip.iconName(), {}, this);
        view->setObjectName(chip.id());
        // The chip is captured by value because refresh replaces m_chips, while its id is still
        // needed for the signal afterwards. The removal must come before refresh, which reads the
        // bindings again; listeners then find the row already rebuilt.
        connect(view->closeButton(), &QAbstractButton::clicked, this, [this, chip] {
            removeAskAIChip(chip, m_choices);
            refresh();
            Q_EMIT chipRemoved(chip.id());
        });
        m_layout->addWidget(view);
    }
}

} // namespace kestrelune
