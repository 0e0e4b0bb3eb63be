#pragma once

#include "accounts/TokenStorageError.h"
#include "foundation/EventStream.h"

#include <QtGlobal>

namespace kestrelune {

// The user signed out: every subsystem clears what it keeps of that user.
struct SignedOutEvent {
    bool operator==(const SignedOutEvent &) const = default;
};

// The service confirmed the signed-in user; what belongs to other users may go.
struct SignedInUserConfirmedEvent {
    qint64 userId = 0;

    bool operator==(const SignedInUserConfirmedEvent &) const = default;
};

// A request of the signed-in user was not sent: the keyring could not say whether it holds the token.
struct StoredTokenUnreadableEvent {
    TokenStorageError error;

    bool operator==(const StoredTokenUnreadableEvent &) const = default;
};

// What accounts tells the subsystems that keep a user's data, so it need not know any of them.
// One per process.
class AccountEventBus {
public:
    EventStream<SignedOutEvent> signedOut;
    EventStream<SignedInUserConfirmedEvent> signedInUserConfirmed;
    EventStream<StoredTokenUnreadableEvent> storedTokenUnreadable;
};

} // namespace kestrelune
