#pragma once

#include "model/Recording.h"

#include <QString>

#include <optional>

namespace kestrelune {

// What of a note is being regenerated, with the progress text its row shows.
struct RecordingRowRegenerationState {
    enum class Kind { title, transcript, summary };

    std::optional<Kind> kind;
    std::optional<QString> message;

    bool operator==(const RecordingRowRegenerationState &) const = default;
};

// The AI creation model's regeneration and type-change progress, as the list reads it.
struct AICreationProgress {
    std::optional<QString> regeneratingRecordingId;
    bool isRegeneratingTitle = false;
    bool isRegeneratingTranscript = false;
    bool isRegeneratingSummary = false;
    std::optional<QString> titleRegenerationProgress;
    std::optional<QString> transcriptRegenerationProgress;
    std::optional<QString> summaryRegenerationProgress;
    std::optional<QString> togglingRecordingTypeId;

    bool operator==(const AICreationProgress &) const = default;
};

// The note is named by its `id`, or by its `recordingId` when it has one; title wins over transcript
// over summary.
[[nodiscard]] RecordingRowRegenerationState regenerationStateFor(
    const Recording &recording, const AICreationProgress &progress);
[[nodiscard]] bool isTogglingRecordingTypeOf(const Recording &recording, const AICreationProgress &progress);

} // namespace kestrelune
