#include "accounts/RequestTokenProvider.h"

#include "accounts/AccountEventBus.h"
#include "accounts/TokenManaging.h"
#include "accounts/UserSessionManaging.h"

namespace kestrelune {
namespace {

QCoro::Task<std::optional<QString>> tokenForRequest(std::shared_ptr<TokenManaging> tokens,
    std::shared_ptr<UserSessionManaging> session, std::shared_ptr<AccountEventBus> events)
{
    const TokenLookup lookup = co_await tokens->lookupToken();
    if (lookup.error && session->currentUserId()) {
        events->storedTokenUnreadable.send(StoredTokenUnreadableEvent { *lookup.error });
        throw *lookup.error;
    }
    co_return lookup.token;
}

} // namespace

APIClient::TokenProvider requestTokenProvider(std::shared_ptr<TokenManaging> tokens,
    std::shared_ptr<UserSessionManaging> session, std::shared_ptr<AccountEventBus> events)
{
    return [tokens = std::move(tokens), session = std::move(session), events = std::move(events)] {
        return tokenForRequest(tokens, session, events);
    };
}

} // namespace kestrelune
