#pragma once

#include "ui/settings/account/SettingsSheetParts.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace kestrelune {

class AuthSecureField;
class AuthTextField;
class PasswordVisibilityButton;
class SettingsRepositoryProtocol;

// The sheet that replaces the sign-in e-mail in two steps: the new address (with the password, when
// the account has one) makes the service mail a 6-digit code there; the code confirms the change.
// Errors show in a red line under the fields; success hands the new address to `onEmailChanged`, and
// closing is the presenter's. Main thread only.
class SettingsScreenChangeEmailSheet : public SettingsAccountSheetFrame {
    Q_OBJECT

public:
    static constexpr int codeLength = 6;

    SettingsScreenChangeEmailSheet(QString currentEmail, bool isPasswordSet, std::function<void()> onClose,
        std::function<void(const QString &)> onEmailChanged,
        std::shared_ptr<SettingsRepositoryProtocol> settingsRepository, QWidget *parent = nullptr);

    [[nodiscard]] QString currentEmail() const { return m_currentEmail; }
    [[nodiscard]] bool isPasswordSet() const { return m_isPasswordSet; }
    [[nodiscard]] QString newEmail() const { return m_newEmail; }
    [[nodiscard]] QString password() const { return m_password; }
    [[nodiscard]] QString otp() const { return m_otp; }
    void setNewEmail(const QString &text);
    void setPassword(const QString &text);
    // Runs `sanitizeCode` on what was typed or pasted.
    void setOtp(const QString &text);
    [[nodiscard]] bool isShowingPassword() const { return m_isShowingPassword; }
    [[nodiscard]] bool isAwaitingOTP() const { return m_isAwaitingOTP; }
    [[nodiscard]] bool isSaving() const { return m_isSaving; }
    [[nodiscard]] QString errorMessage() const { return m_errorMessage; }

    // The primary button and Return in any field: the code step's confirmation, else the first step.
    void submitEmailStep();
    void requestCode();
    void verifyCode();
    [[nodiscard]] bool isPrimaryActionDisabled() const;

    // The trimmed text is a whole e-mail address: a local part, "@", a domain and a top-level part of
    // 2 to 64 letters.
    [[nodiscard]] static bool isValidEmail(const QString &text);
    // Only the numeric characters of the text (of any script), at most the first six.
    [[nodiscard]] static QString sanitizeCode(const QString &text);

    // The parts a person reads and uses, for tests and assistive technology.
    [[nodiscard]] QLabel *titleLabel() const { return m_title; }
    [[nodiscard]] QLabel *subtitleLabel() const { return m_subtitle; }
    [[nodiscard]] AuthTextField *currentEmailField() const { return m_currentEmailField; }
    [[nodiscard]] AuthTextField *newEmailField() const { return m_newEmailField; }
    // Absent while the account has no password.
    [[nodiscard]] AuthSecureField *passwordField() const { return m_passwordField; }
    [[nodiscard]] PasswordVisibilityButton *eyeButton() const { return m_eyeButton; }
    [[nodiscard]] AuthTextField *codeField() const { return m_codeField; }
    [[nodiscard]] QLabel *errorLabel() const { return m_errorLabel; }
    [[nodiscard]] QAbstractButton *cancelButton() const { return m_cancelButton; }
    [[nodiscard]] SettingsSheetPrimaryButton *primaryButton() const { return m_primaryButton; }

Q_SIGNALS:
    // A request of either step has ended, either way.
    void requestEnded();

protected:
    [[nodiscard]] bool isBusy() const override { return m_isSaving; }

private:
    static QCoro::Task<void> runRequest(QPointer<SettingsScreenChangeEmailSheet> sheet,
        std::shared_ptr<SettingsRepositoryProtocol> repository, QString email, std::optional<QString> password);
    static QCoro::Task<void> runConfirmation(QPointer<SettingsScreenChangeEmailSheet> sheet,
        std::shared_ptr<SettingsRepositoryProtocol> repository, QString email, QString otp,
        std::optional<QString> password, std::function<void(const QString &)> onEmailChanged);

    [[nodiscard]] std::optional<QString> passwordToSend() const;
    void fail(const QString &message);
    void refresh();

    QString m_currentEmail;
    bool m_isPasswordSet;
    std::function<void(const QString &)> m_onEmailChanged;
    std::shared_ptr<SettingsRepositoryProtocol> m_settingsRepository;
    QString m_newEmail;
    QString m_password;
    QString m_otp;
    bool m_isShowingPassword = false;
    bool m_isAwaitingOTP = false;
    bool m_isSaving = false;
    QString m_errorMessage;

    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QWidget *m_firstStepFields = nullptr;
    QWidget *m_codeStepFields = nullptr;
    AuthTextField *m_currentEmailField = nullptr;
    AuthTextField *m_newEmailField = nullptr;
    AuthSecureField *m_passwordField = nullptr;
    PasswordVisibilityButton *m_eyeButton = nullptr;
    AuthTextField *m_codeField = nullptr;
    QLabel *m_errorLabel = nullptr;
    SettingsScreenPillButton *m_cancelButton = nullptr;
    SettingsSheetPrimaryButton *m_primaryButton = nullptr;
};

} // namespace kestrelune
