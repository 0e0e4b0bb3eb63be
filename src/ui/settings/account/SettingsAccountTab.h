#pragma once

#include "foundation/Cancellation.h"
#include "model/User.h"
#include "settings/service/SettingsServiceProtocol.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;

namespace kestrelune {

class AuthTextField;
class AuthViewModel;
class MonotonicClock;
class RemoteImageLoader;
class SettingsProfilePictureButton;
class ServiceContainer;
class SettingsRepositoryProtocol;

// The account tab of the settings window: profile picture, name and About (saved by themselves a
// short pause after the last edit), and the sign-in e-mail and password, whose sheets the window
// presents on the tab's request. Outcomes of account actions show in an "Error" or a "Settings
// updated" alert. Main thread only.
//
// The user shown is the sign-in state's current user, else the user the tab was opened with; it is
// read afresh at every use, so a user replaced anywhere shows at once.
class SettingsAccountTab : public QWidget {
    Q_OBJECT

public:
    // Asks the person for an image file; nothing when they cancel.
    using ImageFileChooser = std::function<std::optional<QString>(QWidget *parent)>;

    struct Dependencies {
        // The user the settings window was opened with.
        User user;
        QPointer<AuthViewModel> authViewModel;
        std::shared_ptr<SettingsRepositoryProtocol> settingsRepository;
        std::shared_ptr<RemoteImageLoader> imageLoader;
        // The system's clock and open dialog when left empty.
        std::shared_ptr<MonotonicClock> clock;
        ImageFileChooser chooseImageFile;

        // The repository and the image store from the container's keys, resolved now.
        [[nodiscard]] static Dependencies resolve(ServiceContainer &container, User user, AuthViewModel *authViewModel);
    };

    // The pause after the last edit of name or About before the profile is saved.
    static constexpr std::chrono::milliseconds profileSaveDelay { 600 };

    explicit SettingsAccountTab(Dependencies dependencies, QWidget *parent = nullptr);
    ~SettingsAccountTab() override;

    // The system's open dialog, limited to the image types this build reads.
    [[nodiscard]] static std::optional<QString> systemImageFileChooser(QWidget *parent);

    [[nodiscard]] User shownUser() const;
    [[nodiscard]] QString nameText() const { return m_nameText; }
    [[nodiscard]] QString aboutText() const { return m_aboutText; }
    [[nodiscard]] bool fixPunctuation() const { return m_fixPunctuation; }
    [[nodiscard]] bool isSavingProfile() const { return m_isSavingProfile; }
    [[nodiscard]] bool isUploadingProfilePicture() const { return m_isUploadingProfilePicture; }
    // A delayed save is waiting for its pause to end.
    [[nodiscard]] bool hasPendingProfileSave() const { return m_hasPendingProfileSave; }
    // The edited name (trimmed) or About text (as typed) differs from the shown user's.
    [[nodiscard]] bool hasProfileChanges() const;
    // Whether the password sheet should ask for the current password: the shown user's flag, where a
    // missing flag counts as set.
    [[nodiscard]] bool passwordSheetIsPasswordSet() const;
    // Whether the e-mail sheet should ask for the password: only when the shown user's flag says so.
    [[nodiscard]] bool emailSheetIsPasswordSet() const;

    // The edits of the two fields, as typing makes them.
    void editName(const QString &text);
    void editAbout(const QString &text);

    // Restarts the pause before a profile save; without changes nothing waits.
    void scheduleProfileSave();
    // Sends name and About when they are due: not while a save runs, not for a blank name, not
    // without changes.
    void saveProfile();

    void chooseProfilePicture();
    void startProfilePictureUpload(const QString &imagePath);

    // The sheets' success callbacks.
    void handlePasswordChanged();
    void handleEmailChanged(const QString &newEmail);

    // The alert on screen, if any.
    [[nodiscard]] QMessageBox *currentAlert() const { return m_alert; }

    // The parts a person reads and uses, for tests and accessibility checks.
    [[nodiscard]] AuthTextField *nameField() const { return m_nameField; }
    [[nodiscard]] QPlainTextEdit *aboutField() const { return m_aboutField; }
    [[nodiscard]] QLabel *nameErrorLabel() const { return m_nameError; }
    [[nodiscard]] QLabel *emailLabel() const { return m_emailLabel; }
    [[nodiscard]] QPushButton *passwordButton() const { return m_passwordButton; }
    [[nodiscard]] QPushButton *emailButton() const { return m_emailButton; }
    [[nodiscard]] SettingsProfilePictureButton *profilePictureButton() const { return m_pictureButton; }

Q_SIGNALS:
    // The window presents the change-e-mail sheet with the current address and password mode.
    void changeEmailRequested(const QString &currentEmail, bool isPasswordSet);
    // The window presents the change-password sheet with the password mode.
    void changePasswordRequested(bool isPasswordSet);
    // The name as the field holds it, at every change, so the window's account row can follow the typing.
    void nameTextChanged(const QString &text);
    // A profile save or picture upload has ended, either way.
    void profileSaveEnded();
    void profilePictureUploadEnded();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    static QCoro::Task<void> waitThenSave(
        QPointer<SettingsAccountTab> tab, std::shared_ptr<MonotonicClock> clock, CancellationToken token);
    static QCoro::Task<void> runProfileSave(QPointer<SettingsAccountTab> tab, QPointer<AuthViewModel> auth,
        std::shared_ptr<SettingsRepositoryProtocol> repository, SettingsUpdate update);
    static QCoro::Task<void> runProfilePictureUpload(QPointer<SettingsAccountTab> tab, QPointer<AuthViewModel> auth,
        std::shared_ptr<SettingsRepositoryProtocol> repository, QString imagePath);

    void buildLayout();
    void refresh();
    // Runs a waiting delayed save at once: leaving the tab must not lose an edit.
    void flushPendingProfileSave();
    void applySavedProfile(const User &returned, const QString &sentName, const QString &sentAbout);
    void failProfileSave(const QString &message);
    void applyProfilePicture(const QString &photoUrl);
    void failProfilePictureUpload(const QString &message);
    void takeUser(const User &user);
    void showAlert(const QString &title, const QString &message);

    User m_user;
    QPointer<AuthViewModel> m_authViewModel;
    std::shared_ptr<SettingsRepositoryProtocol> m_settingsRepository;
    std::shared_ptr<RemoteImageLoader> m_imageLoader;
    std::shared_ptr<MonotonicClock> m_clock;
    ImageFileChooser m_chooseImageFile;

    QString m_nameText;
    QString m_aboutText;
    bool m_fixPunctuation = true;
    bool m_isSavingProfile = false;
    bool m_isUploadingProfilePicture = false;
    bool m_hasPendingProfileSave = false;
    TaskHandle m_profileSaveTask;

    AuthTextField *m_nameField = nullptr;
    QPlainTextEdit *m_aboutField = nullptr;
    QLabel *m_nameError = nullptr;
    QLabel *m_emailLabel = nullptr;
    QPushButton *m_emailButton = nullptr;
    QPushButton *m_passwordButton = nullptr;
    SettingsProfilePictureButton *m_pictureButton = nullptr;
    QPointer<QMessageBox> m_alert;
};

} // namespace kestrelune
