/*
 * Builds the settings screen: a sidebar of tabs, web links and sign-out beside a scrolling page
 * that is made anew for each tab. selectTab stores the tab and then has refreshSidebar and
 * showDetail redraw both sides from it, while showHeader switches between the title and the team
 * setup's back button. The user comes from the AuthViewModel, whose changes refresh the sidebar
 * and header but do not rebuild the page. Shortcut editing keeps the action being recorded and the
 * errors here: a refused change updates the existing rows in place, and a saved one goes to the
 * store and rebuilds the page. Password and email changes run in sheets whose results go to the
 * account tab or, once that is gone, straight to the signed-in user.
 */
#include "ui/settings/SettingsScreen.h"
#include "ui/accounts/CurrentUserRefresh.h"
#include "ui/settings/account/SettingsAccountTab.h"
#include "ui/settings/account/SettingsScreenChangeEmailSheet.h"
#include "ui/settings/account/SettingsScreenChangePasswordSheet.h"

#include "accounts/AuthViewModel.h"
#include "foundation/AppEnvironment.h"
#include "foundation/ServiceContainer.h"
#include "platform/desktop/LoginItemService.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/MacCachedRemoteImage.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/RemoteImageLoader.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/SymbolImage.h"
#include "ui/WarningAlert.h"
#include "ui/accounts/AuthLinkButton.h"
#include "ui/settings/SettingsComponents.h"
#include "ui/settings/SettingsShortcutControls.h"
#include "ui/settings/team/SettingsTeamState.h"
#include "ui/settings/team/SettingsTeamTab.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr qreal sidebarRowRadius = 8;
// Tab, link and sign-out rows share this height, and the avatar's place in its row is worked out
// from it.
constexpr int sidebarRowHeight = 28;

// The address of the form people send feedback with, under the web app.
const QString feedbackFormPath = u"/feedback"_s;

// Sheets over the screen close only when the screen says so.
void dismiss(QDialog *sheet)
{
    // Hides the sheet at once but deletes it from the event loop, because the sheet's own
    // callbacks call this and an immediate delete would destroy it while its code is still
    // running. Null is accepted.
    if (sheet != nullptr) {
        sheet->hide();
        sheet->deleteLater();
    }
}

QString trimmedOrEmpty(const std::optional<QString> &text)
{
    // A missing text and one of blanks alone both come out empty, so callers have a single case to
    // test.
    return text.value_or(QString()).trimmed();
}

// One tab of the sidebar: a leading mark (the account's avatar or a symbol) and the title, on the
// secondary fill while selected.
class SidebarTabRow final : public QAbstractButton {
public:
    SidebarTabRow(QString symbol, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(std::move(symbol))
    {
        setCursor(Qt::PointingHandCursor);
        // Tab can reach the row, but a click does not give it the focus.
        setFocusPolicy(Qt::TabFocus);
        trackKeyboardFocus(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(sidebarRowHeight);
    }

    void setTitle(const QString &title)
    {
        setText(title);
        setAccessibleName(title);
        update();
    }

    void setSelected(bool selected)
    {
        m_isSelected = selected;
        // On screen only the fill and the text colour tell the selected row, so assistive tools
        // get it as a description.
        setAccessibleDescription(selected ? u"Selected"_s : QString());
        update();
    }

    // Replaces the avatar drawn in place of a symbol.
    void setAvatar(QWidget *avatar)
    {
        // The row owns its avatar and drops the old one here. Passing null leaves it without one,
        // and paintEvent goes back to the symbol.
        delete m_avatar;
        m_avatar = avatar;
        if (m_avatar != nullptr) {
            m_avatar->setParent(this);
            // Lets clicks on the avatar through to the row, which would otherwise not be pressed
            // there.
            m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_avatar->setGeometry(6, (sidebarRowHeight - 16) / 2, 16, 16);
            // Changing a widget's parent hides it, so it has to be shown again explicitly.
            m_avatar->show();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        if (m_isSelected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(settingsSecondaryFill(*this));
            painter.drawRoundedRect(QRectF(rect()), sidebarRowRadius, sidebarRowRadius);
        }
        if (showsFocusRing(*this)) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(withOpacity(colors.blue, 0.7), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), sidebarRowRadius, sidebarRowRadius);
        }
        // The account row is made with an empty symbol, so until it has an avatar the space for
        // the mark stays blank.
        if (m_avatar == nullptr && !m_symbol.isEmpty()) {
            // The symbol is 14 wide in a space of 16, hence the extra 1 on the left; in a row 28
            // high it sits at 7, 7.
            const QRect icon(6 + 1, (height() - 14) / 2, 14, 14);
            painter.drawPixmap(icon, renderSymbol(m_symbol, icon.size(), colors.secondaryLabel, devicePixelRatioF()));
        }
        painter.setFont(systemFont(13));
        painter.setPen(m_isSelected ? colors.label : colors.secondaryLabel);
        // The text begins at 30, which is the margin of 6, the mark's 16 and a gap of 8. What does
        // not fit, such as a long name or email address, ends in an ellipsis.
        const QRect textArea = rect().adjusted(6 + 16 + 8, 0, -6, 0);
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(painter.font()).elidedText(text(), Qt::ElideRight, textArea.width()));
    }

private:
    QString m_symbol;
    QPointer<QWidget> m_avatar;
    bool m_isSelected = false;
};

// A sidebar row that opens a web page: never selected, marked with the outward arrow.
class SidebarLinkRow final : public QAbstractButton {
public:
    SidebarLinkRow(QString symbol, const QString &title, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(std::move(symbol))
    {
        setText(title);
        setAccessibleName(title);
        setAccessibleDescription(u"Opens in your browser"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        trackKeyboardFocus(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(sidebarRowHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        if (showsFocusRing(*this)) {
            painter.setPen(QPen(withOpacity(colors.blue, 0.7), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), sidebarRowRadius, sidebarRowRadius);
        }
        const QRect icon(6 + 1, (height() - 14) / 2, 14, 14);
        painter.drawPixmap(icon, renderSymbol(m_symbol, icon.size(), colors.secondaryLabel, devicePixelRatioF()));
        const QRect arrow(width() - 6 - 14, (height() - 14) / 2, 14, 14);
        painter.drawPixmap(
            arrow, renderSymbol(u"arrow.up.right.square"_s, arrow.size(), colors.secondaryLabel, devicePixelRatioF()));
        painter.setFont(systemFont(13));
        painter.setPen(colors.secondaryLabel);
        // The right margin of 28 keeps the title clear of the arrow: 6 to the edge, 14 for the
        // arrow and a gap of 8.
        painter.drawText(rect().adjusted(6 + 16 + 8, 0, -(6 + 14 + 8), 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    QString m_symbol;
};

// Under the sidebar's links once a page could not be opened for want of a browser: which page, in red,
// its address, and a link that copies the address, as the sign-in screens do for theirs.
class UnopenedLinkNotice final : public QWidget {
public:
    explicit UnopenedLinkNotice(QWidget *parent)
        : QWidget(parent)
        , m_message(SemanticLabel::plain(QString(), systemFont(12, QFont::Medium), SemanticLabel::Role::red, this))
        , m_address(SemanticLabel::plain(QString(), systemFont(11), SemanticLabel::Role::secondaryLabel, this))
        , m_copyButton(new AuthLinkButton(u"Copy link"_s, 12, this))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(6, 8, 6, 4);
        column->setSpacing(6);
        m_message->setWordWrap(true);
        column->addWidget(m_message);
        // Any width: the address is broken into lines as wide as the column instead of widening it.
        m_address->setMinimumWidth(1);
        column->addWidget(m_address);
        column->addWidget(m_copyButton, 0, Qt::AlignLeft);
        m_copyButton->setAccessibleName(m_copyButton->text());
        connect(m_copyButton, &QAbstractButton::clicked, this, [this] {
            // The clipboard gets the fully encoded form, unlike the readable one on display, so
            // that it survives pasting with its special characters intact.
            QGuiApplication::clipboard()->setText(m_url.toString(QUrl::FullyEncoded));
            m_copyButton->setText(u"Copied"_s);
            m_copyButton->setAccessibleName(m_copyButton->text());
        });
        ringOutside(*m_copyButton, *parent, 3);
        // Stays out of the sidebar until showFor has an address to present.
        hide();
    }

    [[nodiscard]] QAbstractButton *copyButton() const { return m_copyButton; }

    // `page` names what the address opens, as a sentence reads it ("the Connectors page").
    void showFor(const QUrl &url, const QString &page)
    {
        // Stored first, because showAddress and the copy button both read the address from here.
        m_url = url;
        m_message->setText(u"No web browser could open %1. Copy its link and open it in your browser."_s.arg(page));
        m_message->setAccessibleName(m_message->text());
        // The label's text is going to contain line breaks, so the accessible name gets the
        // address in one piece.
        m_address->setAccessibleName(url.toDisplayString());
        showAddress();
        // An earlier copy may have left the button saying "Copied", which would be untrue for the
        // new address.
        m_copyButton->setText(u"Copy link"_s);
        m_copyButton->setAccessibleName(m_copyButton->text());
        show();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // The line breaks are fixed characters in the label's text, so a new width means breaking
        // the address again.
        showAddress();
    }

private:
    // The whole address, broken wherever a line is full: it has no spaces to break at.
    void showAddress()
    {
        const QMargins margins = layout()->contentsMargins();
        const int room = width() - margins.left() - margins.right();
        const QFontMetrics metrics = m_address->fontMetrics();
        QStringList lines { QString() };
        for (const QChar character : m_url.toDisplayString()) {
            // Fills each line one character at a time and starts another when the next would not
            // fit: with room for 100 and characters 7 wide, 14 fit at 98 and the 15th opens a new
            // line. A line takes its first character whatever the width, so a very narrow column
            // yields no empty lines.
            if (!lines.last().isEmpty() && metrics.horizontalAdvance(lines.last() + character) > room) {
                lines.append(QString());
            }
            lines.last().append(character);
        }
        m_address->setText(lines.join(u'\n'));
    }

    SemanticLabel *m_message;
    SemanticLabel *m_address;
    AuthLinkButton *m_copyButton;
    QUrl m_url;
};

// "Sign out" in red; the pointer over it fades in a red highlight.
class SignOutRow final : public QAbstractButton {
public:
    SignOutRow(std::function<void(bool)> onHover, QWidget *parent)
        : QAbstractButton(parent)
        , m_onHover(std::move(onHover))
        , m_fade(new QVariantAnimation(this))
    {
        setText(u"Sign out"_s);
        setAccessibleName(u"Sign out"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        trackKeyboardFocus(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(sidebarRowHeight);
        m_fade->setDuration(120);
        m_fade->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_highlight = value.toReal();
            update();
        });
    }

    [[nodiscard]] qreal highlight() const { return m_highlight; }

protected:
    void enterEvent(QEnterEvent *event) override
    {
        fadeTo(1);
        // The callback is called without a test, so the row must be given one.
        m_onHover(true);
        QAbstractButton::enterEvent(event);
    }

    void leaveEvent(QEvent *event) override
    {
        fadeTo(0);
        m_onHover(false);
        QAbstractButton::leaveEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(colors.red, 0.12 * m_highlight));
        painter.drawRoundedRect(QRectF(rect()), sidebarRowRadius, sidebarRowRadius);
        if (showsFocusRing(*this)) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(withOpacity(colors.blue, 0.7), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), sidebarRowRadius, sidebarRowRadius);
        }
        const QRect icon(6 + 1, (height() - 14) / 2, 14, 14);
        painter.drawPixmap(
            icon, renderSymbol(u"rectangle.portrait.and.arrow.right"_s, icon.size(), colors.red, devicePixelRatioF()));
        painter.setFont(systemFont(13));
        painter.setPen(colors.red);
        painter.drawText(rect().adjusted(6 + 16 + 8, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    void fadeTo(qreal target)
    {
        // Starts from the highlight as it stands, so a pointer that leaves halfway causes no jump:
        // at 0.4 the row fades from 0.4 to 0, again over the full 120 ms.
        m_fade->stop();
        m_fade->setStartValue(m_highlight);
        m_fade->setEndValue(target);
        m_fade->start();
    }

    std::function<void(bool)> m_onHover;
    QVariantAnimation *m_fade;
    qreal m_highlight = 0;
};

// "‹ Back" of the team setup page.
class BackButton final : public QAbstractButton {
public:
    explicit BackButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(u"Back"_s);
        setAccessibleName(u"Back"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        trackKeyboardFocus(this);
        // Measured with the very font paintEvent sets, as the button's own font is left alone; the
        // two must be changed together or the text may be cut off.
        const QFontMetrics metrics(systemFont(17, QFont::Medium));
        setFixedSize(16 + 8 + metrics.horizontalAdvance(text()) + 2, std::max(22, metrics.height()));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const SemanticColors colors = SemanticColors::of(*this);
        const QRect icon(0, (height() - 16) / 2, 16, 16);
        painter.drawPixmap(icon, renderSymbol(u"chevron.left"_s, icon.size(), colors.label, devicePixelRatioF()));
        painter.setFont(systemFont(17, QFont::Medium));
        painter.setPen(colors.label);
        painter.drawText(rect().adjusted(16 + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// The sidebar column: the faint fill of a sidebar, set off from the page by a hairline.
class TabSidebarColumn final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const SemanticColors colors = SemanticColors::of(*this);
        painter.fillRect(rect(), colors.windowBackground);
        // The faint tint goes over the window background painted just before, so the column comes
        // out opaque and slightly off the page's colour.
        painter.fillRect(rect(), withOpacity(colors.primary, 0.035));
        const qreal hairline = 1.0 / devicePixelRatioF();
        painter.fillRect(QRectF(width() - hairline, 0, hairline, height()), withOpacity(colors.primary, 0.1));
    }
};

// The page behind the tab content: clicks on its empty space reach the screen.
class DetailPage final : public QWidget {
public:
    DetailPage(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Qt hands a press that a child ignores to its parent, so clicks on passive parts of the
        // content arrive here as well as those on bare page. The base call then lets the press
        // travel on.
        if (event->button() == Qt::LeftButton) {
            m_onTap();
        }
        QWidget::mousePressEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), SemanticColors::of(*this).windowBackground);
    }

private:
    std::function<void()> m_onTap;
};

// Takes the keyboard focus once the screen is in a window, so no text field opens focused. It has
// nothing to show, so Tab passes it by.
class InitialFocusView final : public QWidget {
public:
    explicit InitialFocusView(QWidget *parent)
        : QWidget(parent)
    {
        // This policy keeps Tab and clicks away, yet setFocus called from code still works, and
        // claimOnce relies on that.
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(0, 0);
        setAccessibleName(QString());
    }

    void claimOnce()
    {
        // Sets the flag and reads its old value in one go, so a second call does nothing.
        if (std::exchange(m_didClaimInitialFocus, true)) {
            return;
        }
        // Waits for the event loop's next turn, so that the show event which led here is over
        // before the focus moves.
        QTimer::singleShot(0, this, [self = QPointer<QWidget>(this)] {
            if (self && self->window()) {
                self->setFocus(Qt::OtherFocusReason);
            }
        });
    }

private:
    bool m_didClaimInitialFocus = false;
};

struct ShortcutRowText {
    ShortcutAction action;
    QString title;
    QString subtitle;
};

// The list is made on first use and lasts as long as the program, so makeShortcutsTab can keep
// pointers to it. Its order is the order of the rows in the card.
const QList<ShortcutRowText> &recordingRows()
{
    static const QList<ShortcutRowText> rows {
        { ShortcutAction::startStopRecording, u"Start & stop recording"_s,
            u"Start recording and press again to stop"_s },
        { ShortcutAction::cancelRecording, u"Cancel recording"_s, u"Cancel recording in progress"_s },
    };
    return rows;
}

const QList<ShortcutRowText> &dictationRows()
{
    static const QList<ShortcutRowText> rows {
        { ShortcutAction::pushToTalk, u"Push to talk"_s, u"Hold a key to dictate something quickly"_s },
        { ShortcutAction::handsFreeDictation, u"Hands-free mode"_s, u"Tap to start and stop dictation"_s },
        { ShortcutAction::pasteLastDictatedText, u"Paste last dictated text"_s,
            u"Insert the last thing you dictated"_s },
    };
    return rows;
}

} // namespace

SettingsScreen::SettingsScreen(Dependencies dependencies, User user, SettingsScreenTab initialTab,
    std::function<void()> onClose, std::function<void()> onLogout, QWidget *parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
    , m_user(std::move(user))
    , m_onClose(std::move(onClose))
    , m_onLogout(std::move(onLogout))
    , m_selectedTab(initialTab)
    , m_nameText(displayName(m_user))
    , m_startAtLogin(LoginItemService(m_dependencies.paths.autostartFolder(), QString()).status()
          == LoginItemService::Status::enabled)
    , m_focusedSettingsInput(new SettingsFocusState(this))
{
    // The sidebar's avatar and the account and team tabs all use this one loader, so a missing one
    // is made before any of them is built.
    if (!m_dependencies.imageLoader) {
        m_dependencies.imageLoader = std::make_shared<RemoteImageLoader>(m_dependencies.paths.imageCacheFolder());
    }
    // The team state belongs to the screen and not to the team tab, so an open setup page and its
    // typed name outlast the tab's content, which is deleted on each switch.
    m_teamState = new SettingsTeamState({ m_user, &m_dependencies.authViewModel, m_dependencies.settingsRepository, {},
                                            {}, {}, webAppURL(AppEnvironment::production, m_dependencies.appInfo),
                                            [this](const QUrl &url) { openURL(url, u"the team management page"_s); } },
        this);
    // Opening or closing the team setup swaps the header between title and back button.
    connect(m_teamState, &SettingsTeamState::isShowingTeamSetupChanged, this, &SettingsScreen::showHeader);
    setFixedSize(screenSize);
    setAccessibleName(u"Settings"_s);

    auto *columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    m_sidebar = new TabSidebarColumn(this);
    m_sidebar->setFixedWidth(sidebarWidth);
    buildSidebar(m_sidebar);
    columns->addWidget(m_sidebar);

    m_detailPage = new DetailPage([this] { handleDetailTap(); }, nullptr);
    m_scrollArea = new OverlayScrollerScrollView(Qt::Vertical, false, m_detailPage, this);
    // The page scrolls by wheel and follows the focus; the area itself draws no ring, so it is no Tab stop.
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    m_detailLayout = new QVBoxLayout(m_detailPage);
    m_detailLayout->setContentsMargins(40, 48, 40, 40);
    m_detailLayout->setSpacing(32);
    columns->addWidget(m_scrollArea, 1);

    // The button is in no layout, as it floats over the page; resizeEvent and showEvent put it in
    // its corner.
    m_closeButton = new SettingsSheetCloseButton(30, 13, this);
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] {
        if (m_onClose) {
            m_onClose();
        }
    });
    // Escape is the close button's key, unless a sheet or alert over the screen takes it first.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape counts only while the focus is on the screen or something inside it. The focus sink
    // made below sees to that from the first showing, before anything is clicked.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    // Goes through the button's click, so the key and the pointer end in the same handler with its
    // test for a missing callback.
    connect(escape, &QShortcut::activated, m_closeButton, &QAbstractButton::click);
    m_focusSink = new InitialFocusView(this);
    // The screen is the monitor's parent and keeps no other reference to it. Emptying the shared
    // value makes the field that has joined it give up its focus.
    new SettingsFocusClearingMonitor(this, [this] { m_focusedSettingsInput->setValue(std::nullopt); });

    // The header is refreshed too because the team tab's title depends on whether the user has a
    // team.
    connect(&m_dependencies.authViewModel, &AuthViewModel::currentUserChanged, this, [this] {
        refreshSidebar();
        showHeader();
    });
    refreshSidebar();
    showDetail();
}

SettingsScreen::~SettingsScreen()
{
    // Cancels the running user refresh before the screen's parts are taken down.
    handleDisappear();
    // The page reads the team state, which as an earlier child would otherwise go first.
    delete m_tabContent;
    m_tabContent = nullptr;
}

QString SettingsScreen::displayName(const User &user)
{
    const QString name = trimmedOrEmpty(user.name);
    // A name made of blanks counts as none, and the email address stands in for it.
    return name.isEmpty() ? user.email : name;
}

QString SettingsScreen::appVersionString(const AppInfo &info)
{
    QString shortVersion = trimmedOrEmpty(info.string(appinfokey::shortVersion));
    QString build = trimmedOrEmpty(info.string(appinfokey::buildNumber));
    // Version "1.2" with build "34" gives "1.2(34)", without a space. If one is missing the other
    // stands alone, and with neither the result is empty.
    if (shortVersion.isEmpty()) {
        return build;
    }
    if (build.isEmpty()) {
        return shortVersion;
    }
    return shortVersion + u"("_s + build + u")"_s;
}

User SettingsScreen::currentUser() const
{
    // The view model's user is the fresher one; the user the screen was opened with serves while
    // the model has none.
    return m_dependencies.authViewModel.currentUser().value_or(m_user);
}

void SettingsScreen::selectTab(SettingsScreenTab tab)
{
    // Choosing the current tab again rebuilds nothing, so whatever is typed on its page stays.
    if (tab == m_selectedTab) {
        return;
    }
    // Set before the two refreshes below, which both read it. The signal follows once the widgets
    // match the new tab.
    m_selectedTab = tab;
    // The notice was given on the page being left.
    m_unopenedLinkNotice->hide();
    refreshSidebar();
    showDetail();
    Q_EMIT selectedTabChanged();
    startSettingsTabRefresh();
}

void SettingsScreen::startSettingsTabRefresh()
{
    // Cancels the refresh of an earlier tab change before its handle is replaced, so quick
    // switching does not leave a row of wanted refreshes behind.
    m_settingsTabRefreshTask.cancel();
    // The task holds a guarded pointer to the view model, not a reference, as it may still be
    // running when the model is gone.
    m_settingsTabRefreshTask = TaskHandle(
        [auth = QPointer(&m_dependencies.authViewModel)](CancellationToken) { return refreshCurrentUser(auth); });
}

void SettingsScreen::handleDisappear()
{
    m_settingsTabRefreshTask.cancel();
    m_settingsTabRefreshTask = TaskHandle();
}

void SettingsScreen::handleDetailTap()
{
    // On the shortcuts tab a click on empty page ends a recording; on the other tabs there is
    // nothing to end.
    if (m_selectedTab == SettingsScreenTab::shortcuts) {
        cancelShortcutRecording();
    }
}

QString SettingsScreen::selectedTabTitle() const
{
    switch (m_selectedTab) {
    case SettingsScreenTab::account:
        return u"Account"_s;
    case SettingsScreenTab::general:
        return u"General"_s;
    case SettingsScreenTab::shortcuts:
        return u"Shortcuts"_s;
    case SettingsScreenTab::team:
        return teamTabTitle();
    }
    // There is no default case: a tab added to the enum needs its title above, since reaching this
    // point is undefined behaviour.
    Q_UNREACHABLE();
    return {};
}

QString SettingsScreen::teamTabTitle() const
{
    // The sidebar row and the page header both take the title from here, so they cannot disagree.
    return currentUser().team ? u"Team"_s : u"Invite team"_s;
}

void SettingsScreen::setNameText(const QString &text)
{
    // The account tab reports its name field's text here, and the sidebar follows while the name
    // is being edited, before anything is saved by this method.
    m_nameText = text;
    refreshSidebar();
}

QString SettingsScreen::accountDisplayName() const
{
    const QString edited = m_nameText.trimmed();
    // A field that was cleared falls back to the user the screen was opened with, so the sidebar
    // row does not end up nameless.
    return edited.isEmpty() ? displayName(m_user) : edited;
}

bool SettingsScreen::isShowingTeamSetup() const
{
    return m_teamState->isShowingTeamSetup();
}

void SettingsScreen::setIsShowingTeamSetup(bool showing)
{
    // The header needs no call here: it follows through the state's isShowingTeamSetupChanged
    // signal.
    m_teamState->setIsShowingTeamSetup(showing);
}

QString SettingsScreen::teamSetupNameText() const
{
    return m_teamState->teamSetupNameText();
}

void SettingsScreen::setTeamSetupNameText(const QString &text)
{
    m_teamState->setTeamSetupNameText(text);
}

std::optional<QUrl> SettingsScreen::connectorsPageURL() const
{
    // On the site's host, with the scheme and port of the web app's address like every other web link,
    // so a build against a local service keeps both.
    QUrl url(webAppURL(AppEnvironment::production, m_dependencies.appInfo), QUrl::StrictMode);
    // Replaces the host alone, so a web app address with port 3000 keeps that port; path, query
    // and fragment are then set outright.
    url.setHost(webHost(AppEnvironment::production, m_dependencies.appInfo), QUrl::StrictMode);
    url.setPath(u"/app"_s);
    url.setQuery(u"integrations=true"_s);
    url.setFragment(u"settings"_s);
    // Without a valid address and a host the result is empty, and openURL then does nothing.
    return url.isValid() && !url.host().isEmpty() ? std::optional(url) : std::nullopt;
}

std::optional<QUrl> SettingsScreen::feedbackFormURL() const
{
    QUrl url(webAppURL(AppEnvironment::production, m_dependencies.appInfo) + feedbackFormPath, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    // What a query may hold unencoded, less the four that would split or change the fields.
    static const QByteArray keptInQuery = "!$'()*,;:@/?";
    // Encodes the value but not the key, which is fixed text. A value "a+b&c" becomes "a%2Bb%26c",
    // so it cannot be taken for a blank or a second field, while the parentheses of a version such
    // as "1.2(34)" stay as they are.
    const auto field = [](const QString &key, const QString &value) {
        return key + u"="_s + QString::fromLatin1(QUrl::toPercentEncoding(value, keptInQuery));
    };
    // The fields go into the fragment, which a browser does not send with its request but leaves
    // to the page. Tolerant mode accepts the percent codes made above; the decoded mode would
    // encode their percent signs a second time.
    url.setFragment(
        field(u"email"_s, m_user.email) + u"&"_s + field(u"product_id"_s, appVersionString(m_dependencies.appInfo)),
        QUrl::TolerantMode);
    return url;
}

void SettingsScreen::openConnectorsPage()
{
    openURL(connectorsPageURL(), u"the Connectors page"_s);
}

void SettingsScreen::openFeedbackForm()
{
    openURL(feedbackFormURL(), u"the feedback form"_s);
}

void SettingsScreen::openURL(const std::optional<QUrl> &url, const QString &page)
{
    // An address that could not be built is dropped without a notice, as there would be nothing to
    // copy.
    if (!url) {
        return;
    }
    // An opener among the dependencies takes precedence over the desktop's. Either way false means
    // nothing opened, and the notice then offers the address instead.
    const bool opened = m_dependencies.openURL ? m_dependencies.openURL(*url) : QDesktopServices::openUrl(*url);
    // The member has a wider type because the notice's class is local to this file; the cast holds
    // since buildSidebar puts nothing else there.
    auto *notice = static_cast<UnopenedLinkNotice *>(m_unopenedLinkNotice);
    if (opened) {
        notice->hide();
    } else {
        notice->showFor(*url, page);
    }
}

bool SettingsScreen::isShowingUnopenedLink() const
{
    // Asks relative to the sidebar, so the answer is right even while the screen itself is not on
    // display.
    return m_unopenedLinkNotice->isVisibleTo(m_sidebar);
}

QAbstractButton *SettingsScreen::copyLinkButton() const
{
    return static_cast<UnopenedLinkNotice *>(m_unopenedLinkNotice)->copyButton();
}

QAbstractButton *SettingsScreen::tabRow(SettingsScreenTab tab) const
{
    return m_tabRows.value(tab);
}

void SettingsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Keeps the button 10 from the top and right edges: 30 wide on a screen of 800, it starts at
    // 760. Raising it keeps it above the scrolling page.
    m_closeButton->move(width() - 10 - m_closeButton->width(), 10);
    m_closeButton->raise();
}

void SettingsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_closeButton->move(width() - 10 - m_closeButton->width(), 10);
    m_closeButton->raise();
    // Only the first showing claims the focus and refreshes the user; showing the screen again
    // after it was hidden does neither.
    if (!std::exchange(m_didClaimInitialFocus, true)) {
        static_cast<InitialFocusView *>(m_focusSink)->claimOnce();
        startSettingsTabRefresh();
    }
}

void SettingsScreen::buildSidebar(QWidget *sidebar)
{
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(10, 16, 12, 16);
    column->setSpacing(4);
    // The order here is the order in the sidebar. The account has no symbol because its row shows
    // the user's avatar, and titles are left to refreshSidebar.
    const QList<std::pair<SettingsScreenTab, QString>> tabs { { SettingsScreenTab::account, QString() },
        { SettingsScreenTab::general, u"slider.horizontal.3"_s }, { SettingsScreenTab::shortcuts, u"keyboard"_s },
        { SettingsScreenTab::team, u"person.2"_s } };
    for (const auto &[tab, symbol] : tabs) {
        auto *row = new SidebarTabRow(symbol, sidebar);
        // The tab is captured under its own name with an initialiser, since lambdas could not
        // capture a structured binding directly before C++20.
        connect(row, &QAbstractButton::clicked, this, [this, tab = tab] { selectTab(tab); });
        m_tabRows.insert(tab, row);
        column->addWidget(row);
    }
    auto *connectors = new SidebarLinkRow(u"point.3.connected.trianglepath.dotted"_s, u"Connectors"_s, sidebar);
    connect(connectors, &QAbstractButton::clicked, this, &SettingsScreen::openConnectorsPage);
    m_connectorsRow = connectors;
    column->addWidget(connectors);
    auto *feedback = new SidebarLinkRow(u"exclamationmark.message"_s, u"Feedback"_s, sidebar);
    connect(feedback, &QAbstractButton::clicked, this, &SettingsScreen::openFeedbackForm);
    m_feedbackRow = feedback;
    column->addWidget(feedback);
    m_unopenedLinkNotice = new UnopenedLinkNotice(sidebar);
    // Sits right under the links it speaks of and takes no room while hidden.
    column->addWidget(m_unopenedLinkNotice);
    // The stretch takes the free height and so holds the sign-out row at the bottom.
    column->addStretch(1);
    auto *signOut = new SignOutRow([this](bool hovered) { setSignOutHovered(hovered); }, sidebar);
    connect(signOut, &QAbstractButton::clicked, this, &SettingsScreen::confirmSignOut);
    m_signOutButton = signOut;
    column->addWidget(signOut);
}

void SettingsScreen::refreshSidebar()
{
    const User user = currentUser();
    for (auto it = m_tabRows.cbegin(); it != m_tabRows.cend(); ++it) {
        // The cast relies on buildSidebar, which fills this map with SidebarTabRow objects and
        // nothing else.
        auto *row = static_cast<SidebarTabRow *>(it.value());
        row->setSelected(it.key() == m_selectedTab);
    }
    auto *account = static_cast<SidebarTabRow *>(m_tabRows.value(SettingsScreenTab::account));
    const QString accountName = accountDisplayName();
    account->setTitle(accountName);
    // The avatar is built from the name and picture of the moment, so each refresh makes a new one
    // and setAvatar deletes its predecessor. Its size of 16 matches the space the row reserves.
    account->setAvatar(new MacUserAvatar(
        m_dependencies.imageLoader, accountName, user.email, user.photoUrl, 16, 8, QFont::Medium, account));
    static_cast<SidebarTabRow *>(m_tabRows.value(SettingsScreenTab::general))->setTitle(u"General"_s);
    static_cast<SidebarTabRow *>(m_tabRows.value(SettingsScreenTab::shortcuts))->setTitle(u"Shortcuts"_s);
    static_cast<SidebarTabRow *>(m_tabRows.value(SettingsScreenTab::team))->setTitle(teamTabTitle());
}

void SettingsScreen::showDetail()
{
    // Forgets the rows before their page is taken away, so showShortcutState cannot reach rows
    // that are about to be deleted.
    m_shortcutRows.clear();
    // The header's slot is made once and kept as the first item of the page; only what is inside
    // it and the content below change between tabs.
    if (m_headerSlot == nullptr) {
        m_headerSlot = new QWidget(m_detailPage);
        m_headerSlot->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        auto *headerLayout = new QHBoxLayout(m_headerSlot);
        headerLayout->setContentsMargins(0, 0, 0, 0);
        m_detailLayout->addWidget(m_headerSlot);
    }
    showHeader();
    if (m_tabContent != nullptr) {
        m_detailLayout->removeWidget(m_tabContent);
        // A rebuild can start from the page's own callbacks, as when a shortcut row saves its
        // change, so the old page is deleted later from the event loop. Until then it remains a
        // child of the detail page and has to be hidden.
        m_tabContent->hide();
        m_tabContent->deleteLater();
    }
    m_tabContent = makeTabContent();
    if (auto *account = qobject_cast<SettingsAccountTab *>(m_tabContent)) {
        presentAccountSheets(account);
        // Made again for each new account tab; Qt drops these connections when the tab they come
        // from is deleted.
        connect(account, &SettingsAccountTab::nameTextChanged, this, &SettingsScreen::setNameText);
    }
    m_detailLayout->addWidget(m_tabContent);
    m_detailLayout->addStretch(1);
    // Only the last stretch stays: the one added before the previous content goes.
    for (int index = m_detailLayout->count() - 2; index >= 0; --index) {
        // After a switch the layout holds header, old stretch, content and new stretch, so the
        // loop checks items 2, 1 and 0 and removes item 1. Going backwards, a removal does not
        // shift the items still to be checked.
        if (m_detailLayout->itemAt(index)->spacerItem() != nullptr) {
            delete m_detailLayout->takeAt(index);
        }
    }
}

void SettingsScreen::showHeader()
{
    // Signals connected in the constructor can lead here before showDetail has made the slot.
    if (m_headerSlot == nullptr) {
        return;
    }
    auto *layout = static_cast<QHBoxLayout *>(m_headerSlot->layout());
    const bool showBack = m_selectedTab == SettingsScreenTab::team && m_teamState->isShowingTeamSetup();
    // If the back button is wanted and already there, neither branch applies and the header stays
    // untouched, so repeated calls are harmless.
    if (showBack && m_backButton == nullptr) {
        delete m_headerTitle;
        m_headerTitle = nullptr;
        m_backButton = new BackButton(m_headerSlot);
        connect(m_backButton, &QAbstractButton::clicked, m_teamState, &SettingsTeamState::closeTeamSetup);
        layout->addWidget(m_backButton);
        layout->addStretch(1);
    } else if (!showBack) {
        if (m_backButton != nullptr) {
            // The button's own click leads here by way of closeTeamSetup and the state's signal,
            // so it must not be deleted until its handler has returned.
            m_backButton->deleteLater();
            m_backButton = nullptr;
            // Empties the layout of the button's item and the stretch behind it, which would
            // otherwise share the width with the title. Deleting a layout item does not delete its
            // widget.
            while (QLayoutItem *item = layout->takeAt(0)) {
                delete item;
            }
        }
        if (m_headerTitle == nullptr) {
            m_headerTitle = new QLabel(m_headerSlot);
            m_headerTitle->setFont(systemFont(17, QFont::Medium));
            m_headerTitle->setTextFormat(Qt::PlainText);
            m_headerTitle->setAccessibleName(u"Title"_s);
            layout->addWidget(m_headerTitle);
        }
        // Runs on every call that shows a title, since the text may change with the same tab, from
        // "Invite team" to "Team" once the user has one.
        m_headerTitle->setText(selectedTabTitle());
    }
}

QWidget *SettingsScreen::makeTabContent()
{
    switch (m_selectedTab) {
    case SettingsScreenTab::account:
        // The tab is given the user as known at this moment; a later change of user does not make
        // a new page.
        return new SettingsAccountTab({ currentUser(), &m_dependencies.authViewModel, m_dependencies.settingsRepository,
                                          m_dependencies.imageLoader, {}, {} },
            m_detailPage);
    case SettingsScreenTab::general:
        return makeGeneralTab();
    case SettingsScreenTab::shortcuts:
        return makeShortcutsTab();
    case SettingsScreenTab::team:
        return new SettingsTeamTab(*m_teamState, m_dependencies.imageLoader, m_detailPage);
    }
    Q_UNREACHABLE();
    return nullptr;
}

QWidget *SettingsScreen::makeGeneralTab()
{
    // Works on a copy, so what is filled in below does not alter the screen's own dependencies.
    // The empty user and null passed to resolve are placeholders, replaced in the next two
    // statements.
    SettingsGeneralTab::Dependencies general = m_dependencies.general
        ? *m_dependencies.general
        : SettingsGeneralTab::Dependencies::resolve(ServiceContainer::shared(), User(), nullptr);
    general.user = currentUser();
    general.authViewModel = &m_dependencies.authViewModel;
    // The repository and the login service are filled in only if absent, so those supplied from
    // outside are kept.
    if (!general.settingsRepository) {
        general.settingsRepository = m_dependencies.settingsRepository;
    }
    if (!general.loginItemService) {
        general.loginItemService = std::make_shared<LoginItemService>(
            m_dependencies.paths.autostartFolder(), QCoreApplication::applicationFilePath());
    }
    // Sharing the screen's focus state brings the general tab's input under the same rule as the
    // rest: a click elsewhere ends its editing.
    general.focusedSettingsInput = m_focusedSettingsInput;
    return new SettingsGeneralTab(std::move(general), m_detailPage);
}

QWidget *SettingsScreen::makeShortcutsTab()
{
    // Clicks on empty space fall through to the page, whose tap ends a recording.
    auto *tab = new QWidget(m_detailPage);
    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(34);
    m_shortcutRows.clear();
    // Each title is paired with a pointer to its list, which outlives the loop because the lists
    // are static.
    for (const auto &[title, rows] :
        { std::pair(u"Recording"_s, &recordingRows()), std::pair(u"Dictation"_s, &dictationRows()) }) {
        QList<QWidget *> cardRows;
        for (const ShortcutRowText &text : *rows) {
            SettingsShortcutRow *row = makeShortcutRow(text.action, tab);
            // Registered by action so that later errors and recording marks can be put on this row
            // without rebuilding the page.
            m_shortcutRows.insert(text.action, row);
            cardRows.append(row);
        }
        column->addWidget(new SettingsScreenSection(title, new SettingsShortcutCard(cardRows, tab), tab));
    }
    return tab;
}

// Builds the row from the store and from the screen's recording and error state, so a row made
// during a rebuild shows what its predecessor would have shown.
SettingsShortcutRow *SettingsScreen::makeShortcutRow(ShortcutAction action, QWidget *parent)
{
    const ShortcutSettingsStore &store = *m_dependencies.shortcutSettingsStore;
    const SavedShortcut current = store.shortcut(action);
    const ShortcutTable &defaults = ShortcutSettingsStore::defaultShortcuts();
    QString title;
    QString subtitle;
    for (const QList<ShortcutRowText> *rows : { &recordingRows(), &dictationRows() }) {
        for (const ShortcutRowText &text : *rows) {
            if (text.action == action) {
                title = text.title;
                subtitle = text.subtitle;
            }
        }
    }
    SettingsShortcutRow::Parameters parameters;
    parameters.title = title;
    parameters.subtitle = subtitle;
    parameters.shortcut = current;
    if (const auto error = m_shortcutErrors.constFind(action); error != m_shortcutErrors.cend()) {
        parameters.errorMessage = *error;
    }
    // With nothing being recorded the optional is empty and equals no action, so this is false for
    // each row.
    parameters.isRecording = m_recordingShortcutAction == action;
    // An action without a default never counts as being at its default.
    parameters.isDefaultShortcut = defaults.contains(action) && defaults.value(action) == current;
    // The callbacks hold the screen and the action but not the row, so they do not depend on which
    // generation of rows is on display.
    parameters.onCancelRecording = [this] { cancelShortcutRecording(); };
    parameters.onEdit = [this, action] { beginShortcutRecording(action); };
    parameters.onRestoreDefault = [this, action] { restoreDefaultShortcut(action); };
    parameters.onShortcutChange
        = [this, action](const SavedShortcut &shortcut) { applyShortcutChange(shortcut, action); };
    parameters.displayName = m_dependencies.displayName;
    return new SettingsShortcutRow(std::move(parameters), parent);
}

SettingsShortcutRow *SettingsScreen::shortcutRow(ShortcutAction action) const
{
    return m_shortcutRows.value(action);
}

void SettingsScreen::beginShortcutRecording(ShortcutAction action)
{
    // A new recording clears the errors of all rows, not just this one's. As the recorded action
    // is a single value, starting here also ends a recording in another row.
    m_shortcutErrors.clear();
    m_recordingShortcutAction = action;
    showShortcutState();
}

void SettingsScreen::cancelShortcutRecording()
{
    // Ends the recording only; the saved shortcut and the errors on display stay as they are.
    m_recordingShortcutAction.reset();
    showShortcutState();
}

void SettingsScreen::applyShortcutChange(const SavedShortcut &shortcut, ShortcutAction action)
{
    // The recording is over whether the new shortcut is accepted or refused.
    m_recordingShortcutAction.reset();
    const QStringList keys = normalizedKeyCaps(shortcut.describingKeys());
    // Asks for at least two keys, with two exceptions: hands-free dictation may use a single key,
    // and FN may stand alone. Push to talk on "A" is refused, on "FN" or on two keys together it
    // passes, and an empty list is refused as well.
    if (action != ShortcutAction::handsFreeDictation && keys.size() < 2 && keys != QStringList { u"FN"_s }) {
        m_shortcutErrors.insert(action, u"Need combination of keys"_s);
        showShortcutState();
        return;
    }
    // Comes after the test of the keys, so a shortcut that fails both shows the message about the
    // combination.
    if (m_dependencies.shortcutSettingsStore->isShortcutInUse(shortcut, action)) {
        m_shortcutErrors.insert(action, u"This hotkey is already used"_s);
        showShortcutState();
        return;
    }
    saveShortcut(action, shortcut);
}

void SettingsScreen::restoreDefaultShortcut(ShortcutAction action)
{
    m_recordingShortcutAction.reset();
    const ShortcutTable &defaults = ShortcutSettingsStore::defaultShortcuts();
    // An action without a default and a default that another action holds end the same way:
    // nothing is saved and the row says the default is taken.
    if (defaults.contains(action)
        && !m_dependencies.shortcutSettingsStore->isShortcutInUse(defaults.value(action), action)) {
        saveShortcut(action, defaults.value(action));
        return;
    }
    m_shortcutErrors.insert(action, u"Default shortcut is already taken"_s);
    showShortcutState();
}

void SettingsScreen::saveShortcut(ShortcutAction action, const SavedShortcut &shortcut)
{
    m_shortcutErrors.remove(action);
    // The store saves a whole table, so the current one is loaded and one entry replaced; a table
    // holding just this action would leave out the others.
    ShortcutTable table = m_dependencies.shortcutSettingsStore->loadShortcuts();
    table.insert(action, shortcut);
    m_dependencies.shortcutSettingsStore->saveShortcuts(table);
    // Announced after the save, so that listeners who read the store find the new shortcut.
    m_dependencies.shortcutSettingsStore->postShortcutSettingsDidChange();
    ++m_shortcutRevision;
    Q_EMIT shortcutRevisionChanged();
    // Every row is made anew: fresh recorders, closed menus.
    if (m_selectedTab == SettingsScreenTab::shortcuts) {
        showDetail();
    }
}

void SettingsScreen::showShortcutState()
{
    // Goes over all rows, not just the one concerned, because an error or recording that ended
    // elsewhere has to disappear too. On other tabs the map is empty and nothing happens.
    for (auto it = m_shortcutRows.cbegin(); it != m_shortcutRows.cend(); ++it) {
        if (SettingsShortcutRow *row = it.value()) {
            row->setErrorMessage(
                m_shortcutErrors.contains(it.key()) ? std::optional(m_shortcutErrors.value(it.key())) : std::nullopt);
            row->setIsRecording(m_recordingShortcutAction == it.key());
        }
    }
}

void SettingsScreen::confirmSignOut()
{
    QMessageBox alert(
        QMessageBox::Question, u"Sign out of Kestrelune?"_s, u"Sign out of Kestrelune?"_s, QMessageBox::NoButton, this);
    alert.setInformativeText(u"You’ll need to sign in again to access your notes."_s);
    styleAlert(alert);
    QAbstractButton *signOut = addConfirmationButtons(alert, u"Sign out"_s);
    // Points at an object on the stack, so it is valid just while exec runs its own event loop and
    // is reset straight after.
    m_signOutConfirmation = &alert;
    alert.exec();
    m_signOutConfirmation = nullptr;
    // Leaving the alert by any way but the confirming button, Escape included, keeps the user
    // signed in.
    if (alert.clickedButton() == signOut && m_onLogout) {
        m_onLogout();
    }
}

SettingsScreenChangePasswordSheet *SettingsScreen::changePasswordSheet() const
{
    return m_changePasswordSheet;
}

SettingsScreenChangeEmailSheet *SettingsScreen::changeEmailSheet() const
{
    return m_changeEmailSheet;
}

void SettingsScreen::presentAccountSheets(SettingsAccountTab *tab)
{
    // Called for each new account tab. The connections end with the tab, so a new page does not
    // leave two answers to one request.
    connect(tab, &SettingsAccountTab::changePasswordRequested, this,
        [this, tab](bool isPasswordSet) { showChangePasswordSheet(tab, isPasswordSet); });
    connect(tab, &SettingsAccountTab::changeEmailRequested, this,
        [this, tab](const QString &currentEmail, bool isPasswordSet) {
            showChangeEmailSheet(tab, currentEmail, isPasswordSet);
        });
}

void SettingsScreen::showChangePasswordSheet(SettingsAccountTab *tab, bool isPasswordSet)
{
    // A second request while the sheet is still there is ignored, which also keeps its typed text.
    if (m_changePasswordSheet) {
        return;
    }
    // A change that succeeds after the window closed still reaches the signed-in user.
    const auto onPasswordChanged
        = [screen = QPointer(this), tab = QPointer(tab), auth = QPointer(&m_dependencies.authViewModel)] {
              if (screen) {
                  dismiss(screen->m_changePasswordSheet);
              }
              // A living tab handles the change itself. If it has gone, after a switch of tabs for
              // instance, the signed-in user is marked directly, and with nobody signed in nothing
              // is changed.
              if (tab) {
                  tab->handlePasswordChanged();
              } else if (auth != nullptr && auth->currentUser()) {
                  User user = *auth->currentUser();
                  user.isPasswordSet = true;
                  auth->setCurrentUser(user);
              }
          };
    m_changePasswordSheet = new SettingsScreenChangePasswordSheet(
        isPasswordSet, [this] { dismiss(m_changePasswordSheet); }, onPasswordChanged, m_dependencies.settingsRepository,
        window());
    // Shows the sheet modal to its window and returns at once, unlike the sign-out alert's exec;
    // the outcome arrives through the callbacks.
    m_changePasswordSheet->open();
}

void SettingsScreen::showChangeEmailSheet(SettingsAccountTab *tab, const QString &currentEmail, bool isPasswordSet)
{
    if (m_changeEmailSheet) {
        return;
    }
    // Follows the password's pattern with guarded pointers: close the sheet if the screen is still
    // there, then tell the tab or, without one, put the new address on the signed-in user.
    const auto onEmailChanged = [screen = QPointer(this), tab = QPointer(tab),
                                    auth = QPointer(&m_dependencies.authViewModel)](const QString &newEmail) {
        if (screen) {
            dismiss(screen->m_changeEmailSheet);
        }
        if (tab) {
            tab->handleEmailChanged(newEmail);
        } else if (auth != nullptr && auth->currentUser()) {
            auth->setCurrentUser(auth->currentUser()->withEmail(newEmail, true));
        }
    };
    m_changeEmailSheet = new SettingsScreenChangeEmailSheet(
        currentEmail, isPasswordSet, [this] { dismiss(m_changeEmailSheet); }, onEmailChanged,
        m_dependencies.settingsRepository, window());
    m_changeEmailSheet->open();
}

void SettingsScreen::setSignOutHovered(bool hovered)
{
    // Just recorded here; the row fades its own highlight and needs no repaint from the screen.
    m_isSignOutHovered = hovered;
}

} // namespace kestrelune
