#pragma once

namespace kestrelune {

class PulseContext;

// Linux has no permission prompts for these; what the application needs is checked directly.

// A reachable sound server: all the microphone needs from the system. Which microphone is plugged in
// is the hardware's business, told when a recording or dictation starts, not a refusal.
[[nodiscard]] bool canReachSoundServer(PulseContext &context);
// A reachable sound server with at least one source that is not the monitor of an output.
[[nodiscard]] bool canCaptureMicrophone(PulseContext &context);
// The server's default output has a monitor, which is what the system-audio capture records.
[[nodiscard]] bool canCaptureSystemAudio(PulseContext &context);

} // namespace kestrelune
