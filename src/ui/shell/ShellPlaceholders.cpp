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
