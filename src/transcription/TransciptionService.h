#pragma once

#include "transcription/PCMAudioBuffer.h"
#include "transcription/StreamType.h"
#include "transcription/TranscriptionEvent.h"

#include <QCoroTask>

#include <functional>

namespace kestrelune {

// The seam between the recording engine and the transcription pipeline it feeds. The engine installs
// its handler, awaits start() when a recording starts, hands every captured buffer of either stream to
// appendAudioBuffer, and awaits stop() before the recording is handed on. One conformer serves one
// recording after another: start() begins afresh each time.
class TransciptionService {
public:
    // May be called on any thread; consumers move to the main thread themselves.
    using EventHandler = std::function<void(const TranscriptionEvent &)>;

    virtual ~TransciptionService() = default;

    [[nodiscard]] virtual EventHandler onTranscriptionEvent() const = 0;
    virtual void setOnTranscriptionEvent(EventHandler handler) = 0;

    // Main thread.
    virtual QCoro::Task<void> start() = 0;
    // Main thread; ends each stream (end-of-stream signal, a bounded wait for the last final text,
    // close) and never fails.
    virtual QCoro::Task<void> stop() = 0;
    // Called on the capture threads, possibly for both streams at once, in capture order within a
    // stream. A conformer serialises its own work and never blocks here for network input.
    virtual void appendAudioBuffer(const PCMAudioBuffer &buffer, StreamType streamType) = 0;
};

} // namespace kestrelune
