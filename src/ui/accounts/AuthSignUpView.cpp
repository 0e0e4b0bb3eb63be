/*
 * Builds the step that creates an account from a name, a password and an address already chosen.
 * The fields are bound to the view model, and Continue or a submit from the name or password field
 * calls signUp. A new name or password clears the messages left by an earlier attempt. Loading
 * signals lead to refresh, which sets the enabled and busy states from the model, while the
 * consent line below works through its own opener.
 */
#include "ui/accounts/AuthSignUpView.h"

#include "accounts/AuthScreenBindings.h"
#include "accounts/AuthViewModel.h"
#include "ui/AuthSecureField.h"
#include "ui/AuthTextField.h"
#include "ui/PrimaryButton.h"
#include "ui/accounts/AuthHeroHeader.h"
#include "ui/accounts/AuthLinkButton.h"
#include "ui/accounts/AuthMessageStack.h"
#include "ui/accounts/PasswordVisibilityButton.h"

#include <QLineEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {

AuthSignUpView::AuthSignUpView(AuthViewModel &model, TermsAndPrivacyText::URLOpener opener, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nameField(new AuthTextField(u"Your name"_s, this))
    , m_emailField(new AuthTextField(u"Email address"_s, this))
    , m_visibilityButton(new PasswordVisibilityButton)
    , m_continueButton(new PrimaryButton(
          u"Continue"_s, [&model] { model.signUp(); }, this))
    , m_otherMethodLink(new AuthLinkButton(tr("Try a different email or login"), 13, this))
{
    // The visibility button has to exist first, and it is declared after m_passwordField, so the
    // field is made in the body, where the initialiser list is already done.
    m_passwordField = new AuthSecureField(u"Password"_s, m_visibilityButton, this);
    // Made after the buttons below it, the password would otherwise come after them in Tab order.
    setTabOrder(m_emailField->editor(), m_passwordField->editor());
    // Continues the chain the call above started, so Tab goes from the password to its visibility
    // button before it reaches Continue. The name field was made first and stays in front.
    setTabOrder(m_passwordField->editor(), m_visibilityButton);
    m_nameField->setObjectName(u"nameField"_s);
    m_emailField->setObjectName(u"emailField"_s);
    m_passwordField->setObjectName(u"passwordField"_s);
    m_visibilityButton->setObjectName(u"passwordVisibilityButton"_s);
    m_continueButton->setObjectName(u"continueButton"_s);
    m_otherMethodLink->setObjectName(u"otherMethodLink"_s);

    m_nameField->setOnSubmit([&model] { model.signUp(); });
    // Shown for reference only: refresh never enables it, and another address is reached through
    // the link back to the landing step.
    m_emailField->setIsDisabled(true);
    m_passwordField->setOnSubmit([&model] { model.signUp(); });
    m_continueButton->setFullWidth(true);
    // Checked means the password is visible, so the value is inverted for the field's secure flag.
    connect(m_visibilityButton, &QAbstractButton::toggled, this,
        [this](bool visible) { m_passwordField->setIsSecure(!visible); });
    connect(m_otherMethodLink, &QAbstractButton::clicked, this, [&model] { model.returnToLanding(); });

    bindText(*m_nameField, model, &AuthViewModel::name, &AuthViewModel::setName, &AuthViewModel::nameChanged);
    bindText(*m_emailField, model, &AuthViewModel::email, &AuthViewModel::setEmail, &AuthViewModel::emailChanged);
    bindText(*m_passwordField, model, &AuthViewModel::password, &AuthViewModel::setPassword,
        &AuthViewModel::passwordChanged);
    // Name and password are the values the user can edit here, so these two clear the messages;
    // the address field is disabled.
    connect(&model, &AuthViewModel::nameChanged, this, [&model] { clearAuthMessages(model); });
    connect(&model, &AuthViewModel::passwordChanged, this, [&model] { clearAuthMessages(model); });

    auto *messages = new AuthMessageStack(model, this);
    // The stack's own gap above it, so no gap is left while it shows nothing.
    messages->setContentsMargins(0, 12 + 4, 0, 0);
    // The opener is a by-value parameter with no other use here, so it can be moved on. An empty
    // one is fine: the text then falls back to the default browser.
    auto *terms = new TermsAndPrivacyText(std::move(opener), this);
    terms->setObjectName(u"termsAndPrivacy"_s);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 32);
    layout->setSpacing(0);
    layout->addWidget(new AuthHeroHeader(u"Create your account"_s, u"Takes less than a minute."_s, this));
    layout->addSpacing(24);
    layout->addWidget(m_nameField);
    layout->addSpacing(12);
    layout->addWidget(m_emailField);
    layout->addSpacing(12);
    layout->addWidget(m_passwordField);
    layout->addSpacing(12 + 4);
    layout->addWidget(m_continueButton);
    layout->addWidget(messages);
    layout->addSpacing(16);
    // The alignment keeps the link at its own width in the middle; without it the layout could
    // stretch the clickable area across the form.
    layout->addWidget(m_otherMethodLink, 0, Qt::AlignHCenter);
    layout->addSpacing(32);
    layout->addWidget(terms);

    for (const auto signal : { &AuthViewModel::isLoadingChanged, &AuthViewModel::isRegisteringChanged }) {
        connect(&model, signal, this, &AuthSignUpView::refresh);
    }
    // Applies the model's present state, since the connections above act on later changes only.
    refresh();
}

bool AuthSignUpView::isPasswordVisible() const
{
    // The button's checked state is the one record of visibility; no copy is kept here.
    return m_visibilityButton->isPasswordVisible();
}

// Reads the whole state from the model on each call, so the order in which the two signals arrive
// does not matter. The address field is left out on purpose, as it stays disabled.
void AuthSignUpView::refresh()
{
    const bool loading = m_model.isLoading();
    m_nameField->setIsDisabled(loading);
    m_passwordField->setIsDisabled(loading);
    m_visibilityButton->setEnabled(!loading);
    m_continueButton->setIsLoading(m_model.isRegistering());
    m_continueButton->setIsDisabled(loading);
    m_otherMethodLink->setEnabled(!loading);
}

} // namespace kestrelune
