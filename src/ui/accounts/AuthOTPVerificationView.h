#pragma once

#include <QWidget>

namespace kestrelune {

class AuthHeroHeader;
class AuthLinkButton;
class AuthTextField;
class AuthViewModel;
class PrimaryButton;

// The six-digit code sent to an address that still has to be verified. Asks for the first code when
// it comes on screen; the code field keeps only numeric characters, six at most.
class AuthOTPVerificationView : public QWidget {
    Q_OBJECT

public:
    explicit AuthOTPVerificationView(AuthViewModel &model, QWidget *parent = nullptr);

    // "Resend", or "Resend (<seconds>s)" while the cooldown runs.
    [[nodiscard]] QString resendText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void codeChanged();
    void refresh();
    [[nodiscard]] QString subtitle() const;

    AuthViewModel &m_model;
    AuthHeroHeader *m_header;
    AuthTextField *m_codeField;
    PrimaryButton *m_continueButton;
    AuthLinkButton *m_resendLink;
    AuthLinkButton *m_otherEmailLink;
    bool m_hasAppeared = false;
};

} // namespace kestrelune
