#pragma once

#include <QString>

namespace kestrelune::test {

// An AAC file in an MPEG-4 container holding a quiet tone (440 Hz unless given) of the given length,
// made by the application's own encoder, as the recordings' merged audio is. Throws when it cannot be
// written.
void writeToneM4A(const QString &path, double seconds, double frequency = 440.0);

// The seconds of audio a file holds, decoded to its end: a capture file still being written reads
// back as far as it has been written. Throws when it cannot be read.
[[nodiscard]] double secondsOfAudioIn(const QString &path);

} // namespace kestrelune::test
