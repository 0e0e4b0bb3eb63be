#include "ui/shell/SideMenu.h"

#include "accounts/AuthViewModel.h"
#include "notes/NavigationCoordinator.h"
#include "ui/DisplayFont.h"
#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"
#include "ui/update/SidebarUpdateCard.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

namespace {

constexpr int menuRowPadding = 8;
constexpr int iconWidth = 20;
constexpr int iconHeight = 16;
constexpr int iconTextSpacing = 6;
constexpr qreal menuRowCornerRadius = 8;

QFont rowFont()
{
    return systemFont(13, QFont::Medium);
}

// Whether the user last pressed a key rather than a pointer button. Qt hands the focus on as if by Tab
// when the focused widget is hidden, which a click often causes (closing the chat, collapsing it by a
// click on the list, leaving a screen); that focus is no keyboard focus.
class LastInput final : public QObject {
public:
    // Watching from the first sidebar on, before any key that could ring a row.
    static LastInput &shared()
    {
        static LastInput *const input = [] {
            auto *watcher = new LastInput(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(watcher);
            return watcher;
        }();
        return *input;
    }

    [[nodiscard]] bool wasKeyboard() const { return m_wasKeyboard; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            m_wasKeyboard = true;
        } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin) {
            m_wasKeyboard = false;
        }
        return false;
    }

private:
    using QObject::QObject;

    bool m_wasKeyboard = false;
};

// Focus that came from the keyboard, the only kind a ring shows: a click or the window's activation
// would otherwise leave rings on controls nobody chose.
bool isKeyboardFocus(Qt::FocusReason reason)
{
    const bool byKey
        = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    return byKey && LastInput::shared().wasKeyboard();
}

// The keyboard focus, drawn as a ring inside the shape.
void paintFocusRing(QPainter &painter, const QRectF &shape, qreal radius, const SemanticColors &colors)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(colors.blue, 0.7), 2));
    painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), radius, radius);
}

// One destination: its symbol and title on a rounded highlight while selected. No hover effect.
class SideMenuRow final : public QAbstractButton {
public:
    SideMenuRow(SideMenuDestination destination, QWidget *parent)
        : QAbstractButton(parent)
        , m_destination(destination)
    {
        setText(title(destination));
        setAccessibleName(title(destination));
        // A click takes the focus too, so a ring left by the keyboard on another row goes away.
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setSelected(bool selected)
    {
        if (m_isSelected != selected) {
            m_isSelected = selected;
            setAccessibleDescription(selected ? u"Selected"_s : QString());
            update();
        }
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetrics metrics(rowFont());
        return { menuRowPadding * 2 + iconWidth + iconTextSpacing + metrics.horizontalAdvance(text()),
            menuRowPadding * 2 + std::max(iconHeight, metrics.height()) };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        const QRectF shape = QRectF(rect());
        if (m_isSelected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(colors.primary, 0.05));
            painter.drawRoundedRect(shape, menuRowCornerRadius, menuRowCornerRadius);
        }
        if (hasFocus() && m_keyboardFocus) {
            paintFocusRing(painter, shape, menuRowCornerRadius, colors);
        }
        const QRect content = rect().adjusted(menuRowPadding, menuRowPadding, -menuRowPadding, -menuRowPadding);
        const QRect iconFrame(content.left(), content.center().y() - iconHeight / 2 + 1, iconWidth, iconHeight);
        const int glyph = 14;
        const QRect glyphRect(
            iconFrame.center().x() - glyph / 2 + 1, iconFrame.center().y() - glyph / 2 + 1, glyph, glyph);
        painter.drawPixmap(glyphRect,
            renderSymbol(symbolName(m_destination), glyphRect.size(), m_isSelected ? colors.blue : colors.label,
                devicePixelRatioF()));
        painter.setFont(rowFont());
        painter.setPen(colors.label);
        const QRect textRect = content.adjusted(iconWidth + iconTextSpacing, 0, 0, 0);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(rowFont()).elidedText(text(), Qt::ElideRight, textRect.width()));
    }

    void focusInEvent(QFocusEvent *event) override
    {
        m_keyboardFocus = isKeyboardFocus(event->reason());
        QAbstractButton::focusInEvent(event);
    }

private:
    SideMenuDestination m_destination;
    bool m_isSelected = false;
    bool m_keyboardFocus = false;
};

// The gear at the sidebar's foot.
class SideMenuSettingsIcon final : public QAbstractButton {
public:
    explicit SideMenuSettingsIcon(QWidget *parent)
        : QAbstractButton(parent)
    {
        setAccessibleName(u"Settings"_s);
        setToolTip(u"Settings"_s);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(24, 24);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        if (hasFocus() && m_keyboardFocus) {
            paintFocusRing(painter, QRectF(rect()), 6, colors);
        }
        QColor tint = colors.secondaryLabel;
        if (isDown()) {
            tint = colors.label;
        }
        const int glyph = 17;
        const QRect glyphRect((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph);
        painter.drawPixmap(glyphRect, renderSymbol(u"gearshape"_s, glyphRect.size(), tint, devicePixelRatioF()));
    }
    void focusInEvent(QFocusEvent *event) override
    {
        m_keyboardFocus = isKeyboardFocus(event->reason());
        QAbstractButton::focusInEvent(event);
    }

private:
    bool m_keyboardFocus = false;
};

} // namespace

SideMenu::SideMenu(AuthViewModel &authViewModel, NavigationCoordinator &navigationCoordinator,
    AppUpdateManager &updateManager, SideMenuDestination selection,
    std::function<void(SideMenuDestination)> onSelectionChange, std::function<void()> onLoginRequested, QWidget *parent)
    : QWidget(parent)
    , m_authViewModel(authViewModel)
    , m_navigationCoordinator(navigationCoordinator)
    , m_selection(selection)
    , m_onSelectionChange(std::move(onSelectionChange))
    , m_onLoginRequested(std::move(onLoginRequested))
{
    // Starts watching what the user presses.
    LastInput::shared();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *rows = new QVBoxLayout;
    rows->setContentsMargins(10, 0, 10, 0);
    rows->setSpacing(6);
    for (const SideMenuDestination destination : allSideMenuDestinations) {
        auto *row = new SideMenuRow(destination, this);
        row->setObjectName(rawValue(destination));
        row->setSelected(destination == m_selection);
        connect(row, &QAbstractButton::clicked, this, [this, destination] { m_onSelectionChange(destination); });
        rows->addWidget(row);
        m_rows.emplace(destination, row);
    }
    layout->addLayout(rows);
    layout->addSpacerItem(new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // The card keeps its own padding around it for its shadow, and takes no space while it has
    // nothing to show.
    layout->addWidget(new SidebarUpdateCard(updateManager, false, std::nullopt, this));
    // The divider is drawn clear: it only keeps its line of space.
    layout->addSpacing(1);

    // Made after the rows, so Tab walks the column top to bottom.
    m_settingsIcon = new SideMenuSettingsIcon(this);
    auto *foot = new QHBoxLayout;
    foot->setContentsMargins(16, 16, 16, 16);
    foot->setSpacing(12);
    foot->addWidget(m_settingsIcon, 0, Qt::AlignVCenter);
    foot->addStretch(1);
    layout->addLayout(foot);
    connect(m_settingsIcon, &QAbstractButton::clicked, this, &SideMenu::openSettings);
}

void SideMenu::setSelection(SideMenuDestination selection)
{
    m_selection = selection;
    for (const auto &[destination, row] : m_rows) {
        static_cast<SideMenuRow *>(row)->setSelected(destination == selection);
    }
}

QAbstractButton *SideMenu::row(SideMenuDestination destination) const
{
    return m_rows.at(destination);
}

void SideMenu::openSettings()
{
    if (!m_authViewModel.currentUser()) {
        m_onLoginRequested();
        return;
    }
    m_navigationCoordinator.setSettingsPresentation(
        NavigationCoordinator::SettingsPresentation { QUuid::createUuid(), SettingsScreenTab::general });
}

} // namespace kestrelune
