#pragma once

#include "ui/settings/account/SettingsSheetParts.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMessageBox;

namespace kestrelune {

class AuthSecureField;
class SettingsRepositoryProtocol;

// The sheet that sets a first password on an account without one, or changes the password of one
// that has it. It checks the entries itself, sends one change through the settings repository, shows
// a failure in its own "Error" alert and reports success through `onPasswordChanged`; closing is the
// presenter's. Nothing in it trims white space. Main thread only.
class SettingsScreenChangePasswordSheet : public SettingsAccountSheetFrame {
    Q_OBJECT

public:
    // The shortest password accepted, in characters as the user sees them.
    static constexpr int minimumPasswordLength = 6;

    SettingsScreenChangePasswordSheet(bool isPasswordSet, std::function<void()> onClose,
        std::function<void()> onPasswordChanged, std::shared_ptr<SettingsRepositoryProtocol> settingsRepository,
        QWidget *parent = nullptr);

    [[nodiscard]] bool isPasswordSet() const { return m_isPasswordSet; }
    [[nodiscard]] QString oldPassword() const { return m_oldPassword; }
    [[nodiscard]] QString newPassword() const { return m_newPassword; }
    [[nodiscard]] QString confirmPassword() const { return m_confirmPassword; }
    void setOldPassword(const QString &text);
    void setNewPassword(const QString &text);
    void setConfirmPassword(const QString &text);
    [[nodiscard]] bool isSaving() const { return m_isSaving; }
    [[nodiscard]] bool showError() const { return m_showError; }
    [[nodiscard]] QString errorMessage() const { return m_errorMessage; }

    // A required field is empty; "Save" is disabled for it.
    [[nodiscard]] bool isSaveDisabled() const;
    // "Save" and Return in any field: checks the pair, then sends the change.
    void savePassword();

    // The number of characters a person counts in the text: a flag or a family emoji is one.
    [[nodiscard]] static int visibleLength(const QString &text);

    // The parts a person reads and uses, for tests and assistive technology.
    [[nodiscard]] QLabel *titleLabel() const { return m_title; }
    [[nodiscard]] QLabel *subtitleLabel() const { return m_subtitle; }
    // Absent while the account has no password.
    [[nodiscard]] AuthSecureField *oldPasswordField() const { return m_oldPasswordField; }
    [[nodiscard]] AuthSecureField *newPasswordField() const { return m_newPasswordField; }
    [[nodiscard]] AuthSecureField *confirmPasswordField() const { return m_confirmPasswordField; }
    [[nodiscard]] QAbstractButton *cancelButton() const { return m_cancelButton; }
    [[nodiscard]] SettingsSheetPrimaryButton *saveButton() const { return m_saveButton; }
    // The error alert while it is shown.
    [[nodiscard]] QMessageBox *errorAlert() const { return m_errorAlert; }

Q_SIGNALS:
    // A change request has ended, either way.
    void savingEnded();

protected:
    [[nodiscard]] bool isBusy() const override { return m_isSaving; }

private:
    static QCoro::Task<void> runChange(QPointer<SettingsScreenChangePasswordSheet> sheet,
        std::shared_ptr<SettingsRepositoryProtocol> repository, std::optional<QString> currentPassword,
        QString newPassword, QString confirmation, bool firstTime, std::function<void()> onPasswordChanged);

    AuthSecureField *makePasswordField(const QString &placeholder, QString &boundTo);
    void refresh();
    void finishSaving();
    void presentError(const QString &message);

    bool m_isPasswordSet;
    std::function<void()> m_onPasswordChanged;
    std::shared_ptr<SettingsRepositoryProtocol> m_settingsRepository;
    QString m_oldPassword;
    QString m_newPassword;
    QString m_confirmPassword;
    bool m_isSaving = false;
    bool m_showError = false;
    QString m_errorMessage;

    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    AuthSecureField *m_oldPasswordField = nullptr;
    AuthSecureField *m_newPasswordField = nullptr;
    AuthSecureField *m_confirmPasswordField = nullptr;
    SettingsScreenPillButton *m_cancelButton = nullptr;
    SettingsSheetPrimaryButton *m_saveButton = nullptr;
    QPointer<QMessageBox> m_errorAlert;
};

} // namespace kestrelune
