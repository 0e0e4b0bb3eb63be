#include "ui/accounts/AuthLandingView.h"

#include "accounts/AuthScreenBindings.h"
#include "ui/AuthTextField.h"
#include "ui/KeyboardFocus.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/PrimaryButton.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/SignInButton.h"
#include "ui/SymbolImage.h"
#include "ui/accounts/AuthHeroHeader.h"
#include "ui/accounts/AuthKeyringView.h"
#include "ui/accounts/AuthMessageStack.h"
#include "ui/accounts/AuthOTPVerificationView.h"
#include "ui/accounts/AuthSignInView.h"
#include "ui/accounts/AuthSignUpView.h"
#include "ui/accounts/GoogleAuthGlyph.h"

#include <QLineEdit>
#include <QPainter>
#include <QSpacerItem>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr int stepMaximumWidth = 400;

// A hairline of the "or" divider.
class DividerLine : public QWidget {
public:
    explicit DividerLine(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(SemanticColors::of(*this).primary, 0.08));
    }
};

// The first step: browser, Google and Apple sign-in, then the e-mail entry. The three sign-in
// buttons never show a busy state: they stay usable whatever runs.
class LandingStep : public QWidget {
public:
    LandingStep(AuthViewModel &model, TermsAndPrivacyText::URLOpener opener, QWidget *parent)
        : QWidget(parent)
        , m_model(model)
        , m_emailField(new AuthTextField(u"Email address"_s, this))
        , m_continueButton(new PrimaryButton(
              u"Continue"_s, [&model] { model.checkEmail(); }, this))
        , m_messages(new AuthMessageStack(model, this))
        , m_gapBelowBlock(new QSpacerItem(0, 32, QSizePolicy::Minimum, QSizePolicy::Fixed))
    {
        auto *browserButton = new SignInButton(
            u"Sign in via browser"_s, [&model] { model.signInWithBrowser(); },
            new SymbolImage(u"globe"_s, 14, SymbolImage::Tint::label), this);
        browserButton->setObjectName(u"browserButton"_s);
        browserButton->setFullWidth(true);
        auto *googleButton = new SignInButton(
            u"Google"_s, [&model] { model.signInWithGoogle(); }, new GoogleAuthGlyph, this);
        googleButton->setObjectName(u"googleButton"_s);
        auto *appleButton = new SignInButton(
            u"Apple"_s, [&model] { model.signInWithApple(); },
            new SymbolImage(u"apple.logo"_s, 14, SymbolImage::Tint::label), this);
        appleButton->setObjectName(u"appleButton"_s);

        auto *providers = new QHBoxLayout;
        providers->setSpacing(12);
        providers->addWidget(googleButton);
        providers->addWidget(appleButton);

        auto *divider = new QHBoxLayout;
        divider->setSpacing(14);
        divider->addWidget(new DividerLine(this), 1, Qt::AlignVCenter);
        auto *orLabel = new SemanticLabel(AuthLandingView::tr("or"), SemanticLabel::Role::secondaryLabel, this);
        QFont orFont = font();
        orFont.setPixelSize(11);
        orFont.setWeight(QFont::Bold);
        orLabel->setFont(orFont);
        divider->addWidget(orLabel);
        divider->addWidget(new DividerLine(this), 1, Qt::AlignVCenter);

        m_emailField->setObjectName(u"emailField"_s);
        m_emailField->setOnSubmit([&model] { model.checkEmail(); });
        bindText(*m_emailField, model, &AuthViewModel::email, &AuthViewModel::setEmail, &AuthViewModel::emailChanged);
        // The address kept from the last sign-in is selected, so that however the field takes the keys, the
        // next address typed replaces it instead of running on from its end.
        m_emailField->editor()->selectAll();
        // Only changes clear: the step coming on screen leaves the messages where they were.
        connect(&model, &AuthViewModel::emailChanged, this, [&model] { clearAuthMessagesAndEmailCheck(model); });

        auto *hint = new SemanticLabel(AuthLandingView::tr("Use your work or school email to get team features."),
            SemanticLabel::Role::secondaryLabel, this);
        hint->setObjectName(u"emailHint"_s);
        QFont hintFont = font();
        hintFont.setPixelSize(10);
        hint->setFont(hintFont);
        hint->setWordWrap(true);

        m_continueButton->setObjectName(u"continueButton"_s);
        m_continueButton->setFullWidth(true);
        m_messages->setObjectName(u"messages"_s);
        // The stack's own gap above it, so no gap is left while it shows nothing.
        m_messages->setContentsMargins(0, 16, 0, 0);

        auto *terms = new TermsAndPrivacyText(std::move(opener), this);
        terms->setObjectName(u"termsAndPrivacy"_s);

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(new AuthHeroHeader(
            u"Welcome to Kestrelune"_s, u"Sign in to start capturing meetings, ideas, and conversations."_s, this));
        layout->addSpacing(24);
        layout->addWidget(browserButton);
        layout->addSpacing(12);
        layout->addLayout(providers);
        layout->addSpacing(24 + 4);
        layout->addLayout(divider);
        layout->addSpacing(4 + 24);
        layout->addWidget(m_emailField);
        layout->addSpacing(8);
        layout->addWidget(hint);
        layout->addSpacing(16);
        layout->addWidget(m_continueButton);
        layout->addWidget(m_messages);
        layout->addItem(m_gapBelowBlock);
        layout->addWidget(terms);

        connect(&model, &AuthViewModel::isEmailCheckingChanged, this, [this] { refresh(); });
        connect(&model, &AuthViewModel::errorMessageChanged, this, [this] { refresh(); });
        connect(&model, &AuthViewModel::infoMessageChanged, this, [this] { refresh(); });
        refresh();
    }

private:
    void refresh()
    {
        const bool checking = m_model.isEmailChecking();
        m_emailField->setIsDisabled(checking);
        m_continueButton->setIsLoading(checking);
        m_continueButton->setIsDisabled(checking);
        const bool anyMessage = m_model.infoMessage().has_value() || m_model.errorMessage().has_value();
        m_gapBelowBlock->changeSize(0, anyMessage ? 16 : 32, QSizePolicy::Minimum, QSizePolicy::Fixed);
        layout()->invalidate();
    }

    AuthViewModel &m_model;
    AuthTextField *m_emailField;
    PrimaryButton *m_continueButton;
    AuthMessageStack *m_messages;
    QSpacerItem *m_gapBelowBlock;
};

} // namespace

AuthLandingView::AuthLandingView(AuthViewModel &model, TermsAndPrivacyText::URLOpener opener, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_opener(std::move(opener))
{
    auto *content = new QWidget;
    auto *scroll = new OverlayScrollerScrollView(Qt::Vertical, true, content, this);
    // Tab goes straight to the step's fields; the wheel and the scroll bar still scroll.
    scroll->setFocusPolicy(Qt::NoFocus);

    // Centred both ways, with room around the step; a window too short for it scrolls.
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(40, 56, 40, 56);
    m_column->setSpacing(0);
    // The step takes up to its 400 first; the stretches beside it share what is left.
    m_row = new QHBoxLayout;
    m_row->setSpacing(0);
    m_row->addStretch(0);
    m_row->addStretch(0);
    m_column->addStretch();
    m_column->addLayout(m_row);
    m_column->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    connect(&m_model, &AuthViewModel::emailFlowRouteChanged, this, &AuthLandingView::showStep);
    // A new reason alone changes the keyring step's text, not the step.
    connect(&m_model, &AuthViewModel::storedTokenErrorChanged, this, [this] {
        if (m_model.storedTokenError().has_value() != m_showsKeyringStep) {
            showStep();
        }
    });
    showStep();
}

void AuthLandingView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::of(*this).windowBackground);
}

QWidget *AuthLandingView::makeRouteStep(QWidget *content)
{
    switch (m_shownRoute) {
    case AuthViewModel::EmailFlowRoute::landing:
        return new LandingStep(m_model, m_opener, content);
    case AuthViewModel::EmailFlowRoute::signIn:
        return new AuthSignInView(m_model, content);
    case AuthViewModel::EmailFlowRoute::signUp:
        return new AuthSignUpView(m_model, m_opener, content);
    case AuthViewModel::EmailFlowRoute::otpVerification:
        return new AuthOTPVerificationView(m_model, content);
    }
    return new LandingStep(m_model, m_opener, content);
}

void AuthLandingView::showStep()
{
    QWidget *content = m_column->parentWidget();
    QWidget *step = nullptr;
    m_shownRoute = m_model.emailFlowRoute();
    m_showsKeyringStep = m_model.storedTokenError().has_value();
    if (m_showsKeyringStep) {
        step = new AuthKeyringView(m_model, content);
    } else {
        step = makeRouteStep(content);
    }
    step->setObjectName(u"step"_s);
    step->setMaximumWidth(stepMaximumWidth);
    step->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (m_step) {
        // The switch may come from a press inside the old step, so it is deleted later; cut off from
        // the sign-in state now, it can no longer react to it.
        QObject::disconnect(&m_model, nullptr, m_step, nullptr);
        for (QObject *part : m_step->findChildren<QObject *>()) {
            QObject::disconnect(&m_model, nullptr, part, nullptr);
        }
        m_row->removeWidget(m_step);
        m_step->hide();
        m_step->deleteLater();
    }
    m_step = step;
    m_row->insertWidget(1, m_step, 1);
    m_step->show();
    focusFirstField(*m_step);
}

} // namespace kestrelune
