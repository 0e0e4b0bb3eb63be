#pragma once

#include "dictation/ShortcutSettingsStore.h"
#include "foundation/AppInfo.h"
#include "foundation/AppPaths.h"
#include "foundation/Cancellation.h"
#include "model/User.h"
#include "settings/SettingsScreenTab.h"
#include "ui/settings/general/SettingsGeneralTab.h"

#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace kestrelune {

class AuthViewModel;
class OverlayScrollerScrollView;
class RemoteImageLoader;
class SettingsAccountTab;
class SettingsFocusState;
class SettingsRepositoryProtocol;
class SettingsScreenChangeEmailSheet;
class SettingsScreenChangePasswordSheet;
class SettingsShortcutRow;
class SettingsTeamState;

// The content of the settings sheet, 760 × 600: a sidebar of the tabs (Account, General, Shortcuts,
// Team), two links to web pages (Connectors, Feedback) and "Sign out" at its foot, beside the page
// of the selected tab under its title; a round close button in the top-right corner. It holds the
// state every tab edits; the host passes the signed-in user, the first tab and what closing and
// signing out do, and the screen never dismisses itself. Built afresh for every presentation.
// Main thread.
class SettingsScreen : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        AuthViewModel &authViewModel;
        std::shared_ptr<ShortcutSettingsStore> shortcutSettingsStore;
        // The avatar's; one of the screen's own over the paths' image cache when absent.
        std::shared_ptr<RemoteImageLoader> imageLoader;
        // The autostart folder says whether the application starts at login.
        AppPaths paths;
        // The version and the web addresses.
        AppInfo appInfo;
        // Opens an address in the default browser, false when none could be; QDesktopServices when empty.
        std::function<bool(const QUrl &)> openURL;
        // The display whose keyboard a shortcut recording holds; $DISPLAY's when absent.
        std::optional<QByteArray> displayName;
        // What the Account tab saves through.
        std::shared_ptr<SettingsRepositoryProtocol> settingsRepository;
        // The General tab's services; the shared container's when absent. The tab's user, sign-in
        // state, repository and focus are the screen's, and its autostart entry is in `paths`' folder
        // unless one is given.
        std::optional<SettingsGeneralTab::Dependencies> general = std::nullopt;
    };

    static constexpr QSize screenSize { 760, 600 };
    static constexpr int sidebarWidth = 180;

    SettingsScreen(Dependencies dependencies, User user, SettingsScreenTab initialTab, std::function<void()> onClose,
        std::function<void()> onLogout, QWidget *parent = nullptr);
    // Runs handleDisappear().
    ~SettingsScreen() override;

    // The user's trimmed name, or the e-mail when the name is blank.
    [[nodiscard]] static QString displayName(const User &user);
    // "2.3.1(418)" from the short version and the build; either alone when the other is blank.
    [[nodiscard]] static QString appVersionString(const AppInfo &info);

    [[nodiscard]] const User &user() const { return m_user; }
    // The refreshed current user, else the user the screen was opened with.
    [[nodiscard]] User currentUser() const;
    [[nodiscard]] SettingsScreenTab selectedTab() const { return m_selectedTab; }
    // The sidebar's tab rows: the same tab again changes nothing, another one is shown and the
    // current user refreshed.
    void selectTab(SettingsScreenTab tab);
    // Cancels the previous refresh of the current user and starts a new one.
    void startSettingsTabRefresh();
    [[nodiscard]] const TaskHandle &settingsTabRefreshTask() const { return m_settingsTabRefreshTask; }
    // The screen goes away: no refresh outlives it.
    void handleDisappear();
    // A click on empty space of the page: on the Shortcuts tab it ends any recording.
    void handleDetailTap();

    [[nodiscard]] QString selectedTabTitle() const;
    // "Team" with a team, "Invite team" without.
    [[nodiscard]] QString teamTabTitle() const;
    [[nodiscard]] QString nameText() const { return m_nameText; }
    void setNameText(const QString &text);
    // The edited name, trimmed, or the user's display name when that is blank.
    [[nodiscard]] QString accountDisplayName() const;
    [[nodiscard]] bool startAtLogin() const { return m_startAtLogin; }
    [[nodiscard]] bool isShowingTeamSetup() const;
    void setIsShowingTeamSetup(bool showing);
    [[nodiscard]] QString teamSetupNameText() const;
    void setTeamSetupNameText(const QString &text);
    // What the Team tab keeps while the screen stays.
    [[nodiscard]] SettingsTeamState &teamState() const { return *m_teamState; }
    [[nodiscard]] SettingsFocusState &focusedSettingsInput() const { return *m_focusedSettingsInput; }

    // The integrations page of the product's site.
    [[nodiscard]] std::optional<QUrl> connectorsPageURL() const;
    // The feedback form with the e-mail of the user the screen was opened with and the version in its
    // fragment; nothing when the form's address does not parse.
    [[nodiscard]] std::optional<QUrl> feedbackFormURL() const;
    void openConnectorsPage();
    void openFeedbackForm();
    // Whether the sidebar says that the last page asked for (Connectors, Feedback, Manage team) could not
    // be opened, for want of a browser, and offers its address to copy; the words go with another tab.
    [[nodiscard]] bool isShowingUnopenedLink() const;
    [[nodiscard]] QAbstractButton *copyLinkButton() const;

    // The Shortcuts tab.
    [[nodiscard]] int shortcutRevision() const { return m_shortcutRevision; }
    [[nodiscard]] const QMap<ShortcutAction, QString> &shortcutErrors() const { return m_shortcutErrors; }
    [[nodiscard]] std::optional<ShortcutAction> recordingShortcutAction() const { return m_recordingShortcutAction; }
    void beginShortcutRecording(ShortcutAction action);
    void cancelShortcutRecording();
    void applyShortcutChange(const SavedShortcut &shortcut, ShortcutAction action);
    void restoreDefaultShortcut(ShortcutAction action);
    // The row shown for the action while the Shortcuts tab is shown.
    [[nodiscard]] SettingsShortcutRow *shortcutRow(ShortcutAction action) const;

    // Parts people click, for tests and assistive technology.
    [[nodiscard]] QAbstractButton *closeButton() const { return m_closeButton; }
    [[nodiscard]] QAbstractButton *signOutButton() const { return m_signOutButton; }
    [[nodiscard]] QAbstractButton *tabRow(SettingsScreenTab tab) const;
    [[nodiscard]] QAbstractButton *connectorsRow() const { return m_connectorsRow; }
    [[nodiscard]] QAbstractButton *feedbackRow() const { return m_feedbackRow; }
    // Present only on the team setup page.
    [[nodiscard]] QAbstractButton *backButton() const { return m_backButton; }
    [[nodiscard]] QLabel *headerTitle() const { return m_headerTitle; }
    [[nodiscard]] QWidget *tabContent() const { return m_tabContent; }
    // The page's background, whose clicks are handleDetailTap().
    [[nodiscard]] QWidget *detailPage() const { return m_detailPage; }
    // The account tab's sheets while they are shown.
    [[nodiscard]] SettingsScreenChangePasswordSheet *changePasswordSheet() const;
    [[nodiscard]] SettingsScreenChangeEmailSheet *changeEmailSheet() const;
    // The sign-out confirmation while it is shown.
    [[nodiscard]] QMessageBox *signOutConfirmation() const { return m_signOutConfirmation; }
    [[nodiscard]] bool isSignOutHovered() const { return m_isSignOutHovered; }

Q_SIGNALS:
    void selectedTabChanged();
    void shortcutRevisionChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildSidebar(QWidget *sidebar);
    void refreshSidebar();
    void showDetail();
    void showHeader();
    [[nodiscard]] QWidget *makeTabContent();
    [[nodiscard]] QWidget *makeGeneralTab();
    [[nodiscard]] QWidget *makeShortcutsTab();
    [[nodiscard]] SettingsShortcutRow *makeShortcutRow(ShortcutAction action, QWidget *parent);
    void saveShortcut(ShortcutAction action, const SavedShortcut &shortcut);
    void showShortcutState();
    void confirmSignOut();
    void presentAccountSheets(SettingsAccountTab *tab);
    void showChangePasswordSheet(SettingsAccountTab *tab, bool isPasswordSet);
    void showChangeEmailSheet(SettingsAccountTab *tab, const QString &currentEmail, bool isPasswordSet);
    void setSignOutHovered(bool hovered);
    // Shows the notice naming `page` when no browser opens the address.
    void openURL(const std::optional<QUrl> &url, const QString &page);

    Dependencies m_dependencies;
    User m_user;
    std::function<void()> m_onClose;
    std::function<void()> m_onLogout;
    SettingsScreenTab m_selectedTab;
    QString m_nameText;
    bool m_startAtLogin = false;
    SettingsTeamState *m_teamState = nullptr;
    int m_shortcutRevision = 0;
    QMap<ShortcutAction, QString> m_shortcutErrors;
    std::optional<ShortcutAction> m_recordingShortcutAction;
    TaskHandle m_settingsTabRefreshTask;
    bool m_isSignOutHovered = false;
    SettingsFocusState *m_focusedSettingsInput;

    QWidget *m_sidebar = nullptr;
    QMap<SettingsScreenTab, QAbstractButton *> m_tabRows;
    QAbstractButton *m_connectorsRow = nullptr;
    QAbstractButton *m_feedbackRow = nullptr;
    QWidget *m_unopenedLinkNotice = nullptr;
    QAbstractButton *m_signOutButton = nullptr;
    QAbstractButton *m_closeButton = nullptr;
    QWidget *m_focusSink = nullptr;
    bool m_didClaimInitialFocus = false;
    OverlayScrollerScrollView *m_scrollArea = nullptr;
    QWidget *m_detailPage = nullptr;
    QVBoxLayout *m_detailLayout = nullptr;
    QWidget *m_headerSlot = nullptr;
    QLabel *m_headerTitle = nullptr;
    QAbstractButton *m_backButton = nullptr;
    QWidget *m_tabContent = nullptr;
    QMap<ShortcutAction, QPointer<SettingsShortcutRow>> m_shortcutRows;
    QPointer<QMessageBox> m_signOutConfirmation;
    QPointer<SettingsScreenChangePasswordSheet> m_changePasswordSheet;
    QPointer<SettingsScreenChangeEmailSheet> m_changeEmailSheet;
};

} // namespace kestrelune
