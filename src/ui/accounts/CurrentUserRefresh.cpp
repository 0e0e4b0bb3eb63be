/*
 * Awaits a new fetch of the user if the view model still exists and is authenticated.
 */
#include "ui/accounts/CurrentUserRefresh.h"

namespace kestrelune {

QCoro::Task<void> refreshCurrentUser(QPointer<AuthViewModel> authViewModel)
{
    if (authViewModel && authViewModel->isAuthenticated()) {
        co_await authViewModel->fetchCurrentUser();
    }
}

} // namespace kestrelune
