#pragma once

#include <QByteArray>

#include <optional>

namespace kestrelune {

class PulseContext;

// Linux has no permission prompts for these; what the application needs is checked directly.

// A reachable sound server with at least one source that is not the monitor of an output.
[[nodiscard]] bool canCaptureMicrophone(PulseContext &context);
// The server's default output has a monitor, which is what the system-audio capture records.
[[nodiscard]] bool canCaptureSystemAudio(PulseContext &context);
// An X11 display with XTEST (synthetic paste) and RECORD (the global shortcuts). Without a display
// name, $DISPLAY's.
[[nodiscard]] bool canUseKeyboardExtensions(const std::optional<QByteArray> &displayName = std::nullopt);

} // namespace kestrelune
