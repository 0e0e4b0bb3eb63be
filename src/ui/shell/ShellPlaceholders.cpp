#include "ui/shell/ShellPlaceholders.h"

#include "ui/DisplayFont.h"
#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

namespace {

// The title row of the screens of the main frame (the dictation history's header).
constexpr int columnTop = 16;
constexpr int columnSide = 24;
constexpr int headerHeight = 40;
constexpr int maximumColumnWidth = 658;

class IconButton final : public QAbstractButton {
public:
    IconButton(QString symbol, const QString &name, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(std::move(symbol))
    {
        setAccessibleName(name);
        setToolTip(name);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(28, 28);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        const bool hovered = underMouse();
        const bool ringed = hasFocus() && m_keyboardFocus;
        if (hovered || isDown() || ringed) {
            painter.setPen(ringed ? QPen(withOpacity(colors.blue, 0.7), 2) : Qt::NoPen);
            painter.setBrush(withOpacity(colors.primary, isDown() ? 0.12 : 0.06));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        }
        const int glyph = 14;
        const QRect glyphRect((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph);
        painter.drawPixmap(glyphRect,
            renderSymbol(
                m_symbol, glyphRect.size(), hovered ? colors.label : colors.secondaryLabel, devicePixelRatioF()));
    }

    // Only focus from the keyboard shows its ring; a dialog's first control gets focus unasked.
    void focusInEvent(QFocusEvent *event) override
    {
        m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }

private:
    QString m_symbol;
    bool m_keyboardFocus = false;
};

} // namespace

DestinationPlaceholder::DestinationPlaceholder(QString title, std::function<void()> onBack, QWidget *parent)
    : QWidget(parent)
    , m_title(std::move(title))
{
    setAccessibleName(m_title);
    setMinimumWidth(columnSide * 2 + 200);
    if (onBack) {
        m_backButton = new IconButton(u"chevron.left"_s, u"Back"_s, this);
        m_backButton->move(12, 12);
        connect(m_backButton, &QAbstractButton::clicked, this, std::move(onBack));
    }
}

void DestinationPlaceholder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const SemanticColors colors = SemanticColors::of(*this);
    const int columnWidth = std::min(maximumColumnWidth, width() - 2 * columnSide);
    const int top = columnTop + (m_backButton != nullptr ? 28 : 0);
    const QRect header((width() - columnWidth) / 2, top, columnWidth, headerHeight);
    painter.setFont(systemFont(26, QFont::Bold));
    painter.setPen(colors.label);
    painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(painter.font()).elidedText(m_title, Qt::ElideRight, header.width()));
}

PlaceholderSheet::PlaceholderSheet(
    const QString &heading, std::function<void()> onClose, std::function<void()> onLogout, QWidget *parent)
    : QDialog(parent)
    , m_closeButton(new IconButton(u"xmark"_s, u"Close"_s, this))
    , m_logoutButton(new QPushButton(u"Logout"_s, this))
{
    setWindowTitle(heading);
    setWindowModality(Qt::WindowModal);
    setMinimumSize(420, 240);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 18, 24);
    layout->setSpacing(12);
    auto *top = new QHBoxLayout;
    auto *title = new QLabel(heading, this);
    title->setFont(systemFont(20, QFont::Bold));
    top->addWidget(title);
    top->addStretch(1);
    top->addWidget(m_closeButton, 0, Qt::AlignTop);
    layout->addLayout(top);
    layout->addStretch(1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_logoutButton);
    bottom->setContentsMargins(0, 0, 6, 0);
    layout->addLayout(bottom);
    static_cast<QPushButton *>(m_logoutButton)->setAutoDefault(false);
    // Escape and the window's own close button close the sheet as its close control does.
    connect(this, &QDialog::rejected, this, onClose);
    connect(m_closeButton, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_logoutButton, &QAbstractButton::clicked, this, std::move(onLogout));
}

void styleAlert(QMessageBox &alert)
{
    alert.setStyleSheet(u"QLabel#qt_msgbox_label { font-weight: bold; }"
                        u" QLabel#qt_msgbox_informativelabel { min-width: 260px; }"_s);
}

void PlaceholderSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::of(*this).windowBackground);
}

} // namespace kestrelune
