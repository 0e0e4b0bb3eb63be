/*
 * Builds the code step and keeps it matched to the view model. Typed text goes into the model, and
 * its change signal comes back to codeChanged, which filters the code, writes it to the field and
 * clears the error. The loading, verifying and cooldown signals lead to refresh, which derives the
 * state of the controls from the model. The first code is requested by the first show event, not
 * by the constructor.
 */
#include "ui/accounts/AuthOTPVerificationView.h"

#include "accounts/AuthScreenBindings.h"
#include "accounts/AuthViewModel.h"
#include "ui/AuthTextField.h"
#include "ui/PrimaryButton.h"
#include "ui/accounts/AuthHeroHeader.h"
#include "ui/accounts/AuthLinkButton.h"
#include "ui/accounts/AuthMessageStack.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {

// subtitle() and resendText() run inside this initialiser list and read m_model, so m_model has to
// stay declared ahead of the header and the link.
AuthOTPVerificationView::AuthOTPVerificationView(AuthViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_header(new AuthHeroHeader(u"Check your email"_s, subtitle(), this))
    , m_codeField(new AuthTextField(u"Verification code"_s, this))
    , m_continueButton(new PrimaryButton(
          u"Continue"_s, [&model] { model.verifyOTP(); }, this))
    , m_resendLink(new AuthLinkButton(resendText(), 13, this))
    , m_otherEmailLink(new AuthLinkButton(tr("Try a different email"), 13, this))
{
    m_codeField->setObjectName(u"codeField"_s);
    m_continueButton->setObjectName(u"continueButton"_s);
    m_resendLink->setObjectName(u"resendLink"_s);
    m_otherEmailLink->setObjectName(u"otherEmailLink"_s);

    m_codeField->setOnSubmit([&model] { model.verifyOTP(); });
    m_continueButton->setFullWidth(true);
    connect(m_resendLink, &QAbstractButton::clicked, this, [&model] { model.resendOTP(); });
    connect(m_otherEmailLink, &QAbstractButton::clicked, this, [&model] { model.returnToLanding(); });

    // Filled in before the signals below are connected, so a code the model already holds appears
    // without going through codeChanged, which would clear the error message.
    m_codeField->setText(model.otpCode());
    connect(m_codeField, &AuthTextField::textEdited, this, [&model](const QString &text) { model.setOtpCode(text); });
    connect(&model, &AuthViewModel::otpCodeChanged, this, &AuthOTPVerificationView::codeChanged);
    // The subtitle has the address built into it, so it is put together again when the address
    // changes.
    connect(&model, &AuthViewModel::emailChanged, this, [this] { m_header->setSubtitle(subtitle()); });

    auto *messages = new AuthMessageStack(model, this);
    // The stack's own gap above it, so no gap is left while it shows nothing.
    messages->setContentsMargins(0, 12 + 4, 0, 0);

    auto *links = new QHBoxLayout;
    links->setSpacing(18);
    links->addWidget(m_resendLink);
    links->addStretch();
    links->addWidget(m_otherEmailLink);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 32);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addSpacing(24);
    layout->addWidget(m_codeField);
    layout->addSpacing(12 + 4);
    layout->addWidget(m_continueButton);
    layout->addWidget(messages);
    layout->addSpacing(12);
    layout->addLayout(links);

    // The braces deduce one element type, so a signal added here needs the same signature as the
    // others.
    for (const auto signal : { &AuthViewModel::isLoadingChanged, &AuthViewModel::isVerifyingOTPChanged,
             &AuthViewModel::resendCooldownRemainingChanged }) {
        connect(&model, signal, this, &AuthOTPVerificationView::refresh);
    }
    refresh();
}

QString AuthOTPVerificationView::resendText() const
{
    const qint64 remaining = m_model.resendCooldownRemaining();
    // Zero and negative values both count as no cooldown; 30 gives "Resend (30s)".
    return remaining < 1 ? tr("Resend") : tr("Resend (%1s)").arg(remaining);
}

void AuthOTPVerificationView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Once per time the step is entered: the step is made anew each time, and being shown again
    // after the window was minimised is no new entry.
    if (!m_hasAppeared) {
        // Set ahead of the request, so a show event that arrives while sendOTP runs cannot ask for
        // a second code.
        m_hasAppeared = true;
        m_model.sendOTP();
    }
}

void AuthOTPVerificationView::codeChanged()
{
    const QString code = m_model.otpCode();
    const QString filtered = filterVerificationCode(code);
    if (filtered != code) {
        // The change this makes runs the filter again, which then keeps the text.
        m_model.setOtpCode(filtered);
        // The nested call has already updated the field; going on would write the unfiltered code
        // over it.
        return;
    }
    m_codeField->setText(code);
    m_model.setErrorMessage(std::nullopt);
    // The length of the code decides whether Continue is enabled, so each accepted change has to
    // refresh.
    refresh();
}

void AuthOTPVerificationView::refresh()
{
    const bool loading = m_model.isLoading();
    const qint64 remaining = m_model.resendCooldownRemaining();
    m_codeField->setIsDisabled(loading);
    m_continueButton->setIsLoading(m_model.isVerifyingOTP());
    // Continue needs a complete code as well as an idle model: five graphemes keep it disabled,
    // six enable it once loading ends.
    m_continueButton->setIsDisabled(loading || graphemeCount(m_model.otpCode()) != 6);
    m_resendLink->setText(resendText());
    m_resendLink->setEnabled(!loading && remaining < 1);
    m_otherEmailLink->setEnabled(!loading);
}

QString AuthOTPVerificationView::subtitle() const
{
    return u"We've sent you a code to "_s + m_model.email() + u"."_s + u"\n"_s
        + u"Enter it below to finish signing up."_s;
}

} // namespace kestrelune
