#pragma once

#include "foundation/EventStream.h"

#include <QtGlobal>

#include <optional>

namespace kestrelune {

// A recording's upload went through; carries its length.
struct RecordingUploadSucceededEvent {
    qint64 durationMs = 0;

    bool operator==(const RecordingUploadSucceededEvent &) const = default;
};

// The user's recorded time changed; the new total when it is known.
struct RecordingUsageChangedEvent {
    std::optional<qint64> durationMs;

    bool operator==(const RecordingUsageChangedEvent &) const = default;
};

// The two streams every publisher and subscriber of recording usage shares; one per process.
class RecordingUsageEventBus {
public:
    EventStream<RecordingUploadSucceededEvent> uploadSucceededSubject;
    EventStream<RecordingUsageChangedEvent> usageChangedSubject;
};

} // namespace kestrelune
