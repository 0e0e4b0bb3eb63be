#pragma once

#include <atomic>

// The three values that decide whether a request to end the application ends the process or only
// hides it. All start false; each has its own writers (the power-off handler, the quit commands, the
// update manager, the permission manager) and the termination policy reads them at each request.
// Main thread in practice; atomic so a permission manager made elsewhere still publishes safely.
namespace kestrelune::processflags {
// Set at power-off and never cleared in the process.
inline std::atomic<bool> systemIsPoweringOff = false;
// The user (or an update about to install) asked for the process to end; the termination it lets
// through clears it.
inline std::atomic<bool> quitCompletelyRequested = false;
// Whether the microphone, the system audio and the keyboard access were all there at the last check.
inline std::atomic<bool> requiredPermissionsGranted = false;
} // namespace kestrelune::processflags
