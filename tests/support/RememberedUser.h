#pragma once

#include <QString>
#include <QtGlobal>

namespace kestrelune {
class UserDefaults;
}

namespace kestrelune::test {

// Leaves in the preferences the user the application remembers as signed in by an earlier run, e-mail
// verified, as it keeps them itself, and writes them out at once for the application started next.
void rememberSignedInUser(UserDefaults &defaults, qint64 id, const QString &email, const QString &name);

} // namespace kestrelune::test
