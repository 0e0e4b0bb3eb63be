#pragma once

#include "foundation/APIClient.h"

#include <memory>

namespace kestrelune {

class AccountEventBus;
class TokenManaging;
class UserSessionManaging;

// The REST client's token provider: the stored token, or none while the store holds none. While a user
// is signed in, a store that cannot say whether it holds the token (a keyring locked, stopped or hung)
// fails the request with the store's `TokenStorageError` before anything is sent, since without its
// token the service would refuse the request as if the user had signed out; the failure is announced on
// the bus, so the user is told about the keyring. Signed out, the sign-in requests go without a token.
[[nodiscard]] APIClient::TokenProvider requestTokenProvider(std::shared_ptr<TokenManaging> tokens,
    std::shared_ptr<UserSessionManaging> session, std::shared_ptr<AccountEventBus> events);

} // namespace kestrelune
