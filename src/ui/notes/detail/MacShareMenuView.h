#pragma once

#include "foundation/Cancellation.h"
#include "foundation/MonotonicClock.h"
#include "model/Recording.h"
#include "model/User.h"
#include "notes/MacShareMenuViewModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLineEdit;
class QVBoxLayout;

namespace kestrelune {

class RemoteImageLoader;
class Spinner;
class ToastViewModel;

// The panel in which the user shares one note, in one column 400 wide: inviting people by e-mail, who
// has access (the owner, then every invited person with their status, each of whom can be revoked),
// the note's general access (invited people only, or anyone with the link) and copying its link.
// Sharing state and service calls belong to the host's model, which outlives the panel; the panel
// keeps only which popover is open and the copied state of its copy button. Successful copies and
// access changes are announced with bottom toasts; the model's failures in the "Sharing Failed" alert.
// Main thread only.
class MacShareMenuView : public QWidget {
    Q_OBJECT

public:
    struct Environment {
        // Receives the panel's toasts; none shows no toast.
        QPointer<ToastViewModel> toastViewModel;
        // Loads the people's photos; none shows their initials.
        std::shared_ptr<RemoteImageLoader> imageLoader;
        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system();
        // The close button of the header.
        std::function<void()> dismiss;
    };

    static constexpr int panelWidth = 400;
    static constexpr std::chrono::milliseconds toastDuration { 2500 };
    static constexpr std::chrono::milliseconds copiedDuration { 2000 };

    MacShareMenuView(Recording recording, std::optional<User> owner, MacShareMenuViewModel &viewModel, bool showsHeader,
        Environment environment, QWidget *parent = nullptr);
    ~MacShareMenuView() override;

    [[nodiscard]] MacShareMenuViewModel &viewModel() const { return *m_viewModel; }
    [[nodiscard]] bool showsHeader() const { return m_showsHeader; }
    [[nodiscard]] bool isShowingAccessModePopover() const { return m_accessModePopover != nullptr; }
    [[nodiscard]] const std::optional<QString> &activeSharedUserPopoverEmail() const
    {
        return m_activeSharedUserPopoverEmail;
    }
    [[nodiscard]] bool didCopyLink() const { return m_didCopyLink; }
    [[nodiscard]] bool isLoading() const { return !m_loadTask.isFinished(); }

    [[nodiscard]] QLineEdit *emailField() const { return m_emailField; }
    [[nodiscard]] QAbstractButton *shareButton() const { return m_shareButton; }
    [[nodiscard]] QAbstractButton *accessModeButton() const { return m_accessModeButton; }
    [[nodiscard]] QAbstractButton *copyLinkButton() const { return m_copyLinkButton; }
    [[nodiscard]] QAbstractButton *closeButton() const { return m_closeButton; }
    [[nodiscard]] QMessageBox *sharingFailedAlert() const { return m_sharingFailedAlert; }
    [[nodiscard]] QWidget *accessModePopover() const { return m_accessModePopover; }
    [[nodiscard]] QWidget *sharedUserPopover() const { return m_sharedUserPopover; }
    // The titles of the people rows, owner first.
    [[nodiscard]] QStringList personTitles() const;
    [[nodiscard]] QAbstractButton *statusButton(const QString &email) const;

    [[nodiscard]] static QString capitalizedStatus(const QString &status);

    // The actions of the panel's controls.
    void toggleAccessModePopover();
    void chooseAccessMode(MacShareMenuViewModel::AccessMode mode);
    void copyLink();
    void submitShare();
    void openSharedUserPopover(const QString &email);
    void revoke(const SharedUser &user);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void rebuildPeople();
    void resetCopiedState();
    void presentSharingFailed();
    void closeSharedUserPopover();
    void showToast(const QString &title, const QString &subtitle);
    [[nodiscard]] QWidget *makePersonRow(
        const QString &title, const QString &subtitle, const std::optional<QString> &photo, QWidget *trailing);

    Recording m_recording;
    std::optional<User> m_owner;
    QPointer<MacShareMenuViewModel> m_viewModel;
    bool m_showsHeader;
    Environment m_environment;

    std::optional<QString> m_activeSharedUserPopoverEmail;
    bool m_didCopyLink = false;
    TaskHandle m_copyLinkResetTask;
    TaskHandle m_loadTask;
    MacShareMenuViewModel::AccessMode m_lastAccessMode;

    Spinner *m_spinner;
    QLineEdit *m_emailField = nullptr;
    QAbstractButton *m_closeButton = nullptr;
    QAbstractButton *m_shareButton = nullptr;
    QAbstractButton *m_accessModeButton = nullptr;
    QAbstractButton *m_copyLinkButton = nullptr;
    QWidget *m_people = nullptr;
    QVBoxLayout *m_peopleLayout = nullptr;
    QList<QAbstractButton *> m_statusButtons;
    QString m_peopleKey;
    QPointer<QWidget> m_accessModePopover;
    QPointer<QWidget> m_sharedUserPopover;
    QPointer<QMessageBox> m_sharingFailedAlert;
};

} // namespace kestrelune
