#pragma once

#include "accounts/AuthViewModel.h"

#include <QCoroTask>
#include <QPointer>

namespace kestrelune {

// Fetches the signed-in user again, so a screen shows the account as the service has it now; does
// nothing when signed out or when the view model is gone.
QCoro::Task<void> refreshCurrentUser(QPointer<AuthViewModel> authViewModel);

} // namespace kestrelune
