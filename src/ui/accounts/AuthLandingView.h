#pragma once

#include "accounts/AuthViewModel.h"
#include "ui/accounts/TermsAndPrivacyText.h"

#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace kestrelune {

// The whole sign-in area of the main window while no user is signed in: one step at a time, chosen
// by the sign-in state's route (the landing step with browser, Google, Apple and e-mail sign-in, or
// one of the password, sign-up and code forms), centred in the window on its background colour.
// While the keyring cannot be read, which leaves open whether a user is signed in, the keyring step
// stands in for all of them. Every step is made anew when it is entered, so a form's own state
// starts afresh.
class AuthLandingView : public QWidget {
    Q_OBJECT

public:
    // The opener of the consent pages; without one they open in the default browser.
    explicit AuthLandingView(
        AuthViewModel &model, TermsAndPrivacyText::URLOpener opener = {}, QWidget *parent = nullptr);

    [[nodiscard]] AuthViewModel::EmailFlowRoute shownRoute() const { return m_shownRoute; }
    [[nodiscard]] bool showsKeyringStep() const { return m_showsKeyringStep; }
    [[nodiscard]] QWidget *currentStep() const { return m_step; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showStep();
    [[nodiscard]] QWidget *makeRouteStep(QWidget *content);

    AuthViewModel &m_model;
    TermsAndPrivacyText::URLOpener m_opener;
    QVBoxLayout *m_column;
    QHBoxLayout *m_row;
    QWidget *m_step = nullptr;
    AuthViewModel::EmailFlowRoute m_shownRoute = AuthViewModel::EmailFlowRoute::landing;
    bool m_showsKeyringStep = false;
};

} // namespace kestrelune
