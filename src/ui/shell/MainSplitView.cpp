/*
 * Hosts the container on a painted background and keeps the current user's data fresh. The first
 * show and each change of the signed-in state lead to refreshCurrentUser, which cancels the
 * previous task before storing a new one. The destructor cancels whichever task is left.
 */
#include "ui/shell/MainSplitView.h"

#include "accounts/AuthViewModel.h"
#include "ui/SemanticColors.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace kestrelune {

namespace {

// Taken by value, the guarded pointer lives in the coroutine's own frame and reads as null if the
// view model is gone before the check.
QCoro::Task<void> fetchCurrentUserIfSignedIn(QPointer<AuthViewModel> authViewModel)
{
    if (authViewModel && authViewModel->isAuthenticated()) {
        co_await authViewModel->fetchCurrentUser();
    }
}

} // namespace

MainSplitView::MainSplitView(MainContainerView::Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_authViewModel(dependencies.authViewModel)
    , m_container(new MainContainerView(std::move(dependencies), this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_container);
    connect(&m_authViewModel, &AuthViewModel::isAuthenticatedChanged, this, &MainSplitView::refreshCurrentUser);
}

MainSplitView::~MainSplitView()
{
    m_userRefresh.cancel();
}

void MainSplitView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The exchange returns the old flag, so hiding the frame and showing it again starts no second
    // refresh.
    if (!std::exchange(m_hasBeenShown, true)) {
        refreshCurrentUser();
    }
}

// A change of the signed-in state replaces a refresh that has not started its request yet.
void MainSplitView::refreshCurrentUser()
{
    m_userRefresh.cancel();
    m_userRefresh = TaskHandle(
        [auth = QPointer(&m_authViewModel)](CancellationToken) { return fetchCurrentUserIfSignedIn(auth); });
}

void MainSplitView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::of(*this).windowBackground);
}

} // namespace kestrelune
