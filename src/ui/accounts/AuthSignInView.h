#pragma once

#include <QWidget>

namespace kestrelune {

class AuthLinkButton;
class AuthSecureField;
class AuthTextField;
class AuthViewModel;
class PasswordVisibilityButton;
class PrimaryButton;

// The password step for an address that has an account. The password starts masked each time the
// step is entered.
class AuthSignInView : public QWidget {
    Q_OBJECT

public:
    explicit AuthSignInView(AuthViewModel &model, QWidget *parent = nullptr);

    [[nodiscard]] bool isPasswordVisible() const;

private:
    void refresh();

    AuthViewModel &m_model;
    AuthTextField *m_emailField;
    AuthSecureField *m_passwordField = nullptr;
    PasswordVisibilityButton *m_visibilityButton;
    PrimaryButton *m_signInButton;
    AuthLinkButton *m_forgotPasswordLink;
    AuthLinkButton *m_otherMethodLink;
};

} // namespace kestrelune
