/*
 * Saves a user, serialized by the model's own toJSON() as compact JSON, under the cached-user key,
 * then synchronizes so that a process started next can read it.
 */
#include "support/RememberedUser.h"

#include "foundation/DefaultsKeys.h"
#include "foundation/UserDefaults.h"
#include "model/User.h"

#include <QJsonDocument>

namespace kestrelune::test {

void rememberSignedInUser(UserDefaults &defaults, qint64 id, const QString &email, const QString &name)
{
    User signedIn;
    signedIn.id = id;
    signedIn.email = email;
    signedIn.name = name;
    signedIn.isEmailVerified = true;
    defaults.set(defaultskey::cachedCurrentUser, QJsonDocument(signedIn.toJSON()).toJson(QJsonDocument::Compact));
    defaults.synchronize();
}

} // namespace kestrelune::test
