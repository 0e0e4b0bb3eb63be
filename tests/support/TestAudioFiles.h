#pragma once

#include <QString>

namespace kestrelune::test {

// An AAC file in an MPEG-4 container holding a quiet 440 Hz tone of the given length, made by the
// application's own encoder, as the recordings' merged audio is. Throws when it cannot be written.
void writeToneM4A(const QString &path, double seconds);

} // namespace kestrelune::test
