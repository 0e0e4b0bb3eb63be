#pragma once

#include "platform/media/AudioFormat.h"
#include "transcription/PCMAudioBuffer.h"

namespace kestrelune {

// The media libraries' description of a capture format, for converting it.
[[nodiscard]] AudioFormat mediaFormatOf(const PCMAudioFormat &format);

} // namespace kestrelune
