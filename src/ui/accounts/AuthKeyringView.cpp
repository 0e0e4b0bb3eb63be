/*
 * Shows a failed read of the stored token and lets the user retry it. The press goes straight to
 * the model, and the outcome comes back through its two change signals, both of which lead to
 * refresh(). The view keeps no copy of the error or the checking flag, so refresh() can run at any
 * time and in any order.
 */
#include "ui/accounts/AuthKeyringView.h"

#include "accounts/AuthViewModel.h"
#include "ui/PrimaryButton.h"
#include "ui/accounts/AuthHeroHeader.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {

AuthKeyringView::AuthKeyringView(AuthViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_header(new AuthHeroHeader(u"Your keyring could not be read"_s, QString(), this))
    , m_tryAgainButton(new PrimaryButton(
          u"Try again"_s, [&model] { model.checkStoredTokenAgain(); }, this))
{
    m_tryAgainButton->setObjectName(u"tryAgainButton"_s);
    m_tryAgainButton->setFullWidth(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 32);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addSpacing(24);
    layout->addWidget(m_tryAgainButton);

    connect(&model, &AuthViewModel::storedTokenErrorChanged, this, &AuthKeyringView::refresh);
    connect(&model, &AuthViewModel::isCheckingStoredTokenChanged, this, &AuthKeyringView::refresh);
    // The signals report later changes only; this call fills the subtitle, empty until now, from
    // the present state.
    refresh();
}

void AuthKeyringView::refresh()
{
    // The step is gone once the error is; until then the latest reason stays on screen.
    if (const auto &error = m_model.storedTokenError()) {
        m_header->setSubtitle(error->errorDescription());
    }
    const bool checking = m_model.isCheckingStoredToken();
    m_tryAgainButton->setIsLoading(checking);
    m_tryAgainButton->setIsDisabled(checking);
}

} // namespace kestrelune
