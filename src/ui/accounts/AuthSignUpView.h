#pragma once

#include "ui/accounts/TermsAndPrivacyText.h"

#include <QWidget>

namespace kestrelune {

class AuthLinkButton;
class AuthSecureField;
class AuthTextField;
class AuthViewModel;
class PasswordVisibilityButton;
class PrimaryButton;

// Name and password for a new account. The password starts masked each time the step is entered.
class AuthSignUpView : public QWidget {
    Q_OBJECT

public:
    explicit AuthSignUpView(
        AuthViewModel &model, TermsAndPrivacyText::URLOpener opener = {}, QWidget *parent = nullptr);

    [[nodiscard]] bool isPasswordVisible() const;

private:
    void refresh();

    AuthViewModel &m_model;
    AuthTextField *m_nameField;
    AuthTextField *m_emailField;
    AuthSecureField *m_passwordField = nullptr;
    PasswordVisibilityButton *m_visibilityButton;
    PrimaryButton *m_continueButton;
    AuthLinkButton *m_otherMethodLink;
};

} // namespace kestrelune
