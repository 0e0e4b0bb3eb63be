#pragma once

namespace kestrelune {

// Which captured audio stream a buffer or a result belongs to.
enum class StreamType {
    // The local microphone: the user's own voice.
    microphone,
    // The system audio output: the other voices of a call.
    system,
};

} // namespace kestrelune
