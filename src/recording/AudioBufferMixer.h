#pragma once

namespace kestrelune {

// Held by the single-buffer transcription pipeline for mixing its two streams into one; it has no
// state and nothing calls it for mixing yet.
class AudioBufferMixer { };

} // namespace kestrelune
