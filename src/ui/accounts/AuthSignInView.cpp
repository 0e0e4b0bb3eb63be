/*
 * Builds the password step and ties its controls to the view model. The fields are bound to the
 * model's email and password, the buttons and the password's submit call the model's actions, and
 * a change of either value clears the messages. The visibility button holds whether the password
 * is shown, and the field follows its toggles. Loading signals lead to refresh, which sets the
 * enabled and busy states from the model.
 */
#include "ui/accounts/AuthSignInView.h"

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

AuthSignInView::AuthSignInView(AuthViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_emailField(new AuthTextField(u"Email address"_s, this))
    , m_visibilityButton(new PasswordVisibilityButton)
    , m_signInButton(new PrimaryButton(
          u"Sign in"_s, [&model] { model.signIn(); }, this))
    , m_forgotPasswordLink(new AuthLinkButton(tr("Forgot password?"), 13, this))
    , m_otherMethodLink(new AuthLinkButton(tr("Try a different email or login method"), 13, this))
{
    // Made here and not in the initialiser list: members are initialised in the order of their
    // declaration, and m_passwordField is declared before the visibility button it needs.
    m_passwordField = new AuthSecureField(u"Password"_s, m_visibilityButton, this);
    // Made after the buttons below it, the password would otherwise come after them in Tab order.
    setTabOrder(m_emailField->editor(), m_passwordField->editor());
    // Follows the call above on purpose: each call places its second widget after its first, which
    // gives email, password, visibility button.
    setTabOrder(m_passwordField->editor(), m_visibilityButton);
    m_emailField->setObjectName(u"emailField"_s);
    m_passwordField->setObjectName(u"passwordField"_s);
    m_visibilityButton->setObjectName(u"passwordVisibilityButton"_s);
    m_signInButton->setObjectName(u"signInButton"_s);
    m_forgotPasswordLink->setObjectName(u"forgotPasswordLink"_s);
    m_otherMethodLink->setObjectName(u"otherMethodLink"_s);

    // The address is fixed during this step. refresh leaves this field alone, so the end of
    // loading does not make it editable; the way to another address is the link that returns to
    // the landing step.
    m_emailField->setIsDisabled(true);
    m_passwordField->setOnSubmit([&model] { model.signIn(); });
    m_signInButton->setFullWidth(true);
    // The two flags are opposites: checked means visible, and visible means not secure.
    connect(m_visibilityButton, &QAbstractButton::toggled, this,
        [this](bool visible) { m_passwordField->setIsSecure(!visible); });
    connect(m_forgotPasswordLink, &QAbstractButton::clicked, this, [&model] { model.resetPassword(); });
    connect(m_otherMethodLink, &QAbstractButton::clicked, this, [&model] { model.returnToLanding(); });

    // The getter, setter and change signal in each binding have to belong to the same property.
    bindText(*m_emailField, model, &AuthViewModel::email, &AuthViewModel::setEmail, &AuthViewModel::emailChanged);
    bindText(*m_passwordField, model, &AuthViewModel::password, &AuthViewModel::setPassword,
        &AuthViewModel::passwordChanged);
    // A message about the earlier credentials no longer fits once one of them changes.
    connect(&model, &AuthViewModel::emailChanged, this, [&model] { clearAuthMessages(model); });
    connect(&model, &AuthViewModel::passwordChanged, this, [&model] { clearAuthMessages(model); });

    auto *messages = new AuthMessageStack(model, this);
    // The stack's own gap above it, so no gap is left while it shows nothing.
    messages->setContentsMargins(0, 12 + 4, 0, 0);

    auto *links = new QHBoxLayout;
    links->setSpacing(18);
    links->addWidget(m_forgotPasswordLink);
    links->addStretch();
    links->addWidget(m_otherMethodLink);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 32);
    layout->setSpacing(0);
    layout->addWidget(new AuthHeroHeader(u"Welcome back"_s, u"Sign in to continue."_s, this));
    layout->addSpacing(24);
    layout->addWidget(m_emailField);
    layout->addSpacing(12);
    layout->addWidget(m_passwordField);
    layout->addSpacing(12 + 8);
    layout->addWidget(m_signInButton);
    layout->addWidget(messages);
    layout->addSpacing(12);
    layout->addLayout(links);

    for (const auto signal : { &AuthViewModel::isLoadingChanged, &AuthViewModel::isEmailAuthLoadingChanged }) {
        connect(&model, signal, this, &AuthSignInView::refresh);
    }
    // The signals report changes only, so the state the model has now is applied by hand once.
    refresh();
}

bool AuthSignInView::isPasswordVisible() const
{
    return m_visibilityButton->isPasswordVisible();
}

void AuthSignInView::refresh()
{
    const bool loading = m_model.isLoading();
    m_passwordField->setIsDisabled(loading);
    m_visibilityButton->setEnabled(!loading);
    // The busy look follows the email sign-in flag, while disabling follows the general loading
    // flag, so the button can be blocked without looking busy.
    m_signInButton->setIsLoading(m_model.isEmailAuthLoading());
    m_signInButton->setIsDisabled(loading);
    m_forgotPasswordLink->setEnabled(!loading);
    m_otherMethodLink->setEnabled(!loading);
}

} // namespace kestrelune
