#pragma once

#include "platform/media/AudioComposition.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <memory>

namespace kestrelune {

// Renders a composition into a file of the kind its preset names.
class AudioExportSession {
public:
    virtual ~AudioExportSession() = default;

    // Writes the whole composition to the path, replacing what is there, in a file only its owner may
    // read (0600). Throws MediaError; whatever was written before the failure is left for the caller
    // to remove.
    virtual void exportAudio(const QString &outputPath) = 0;
};

// The preset of an AAC-in-MPEG-4 audio file (M4A).
inline constexpr QStringView audioExportPresetM4A = u"M4A";

using AudioExportSessionFactory
    = std::function<std::unique_ptr<AudioExportSession>(AudioComposition composition, const QString &presetName)>;

// The session for a preset this platform knows (only audioExportPresetM4A), else nothing.
[[nodiscard]] std::unique_ptr<AudioExportSession> makeAudioExportSession(
    AudioComposition composition, const QString &presetName);

} // namespace kestrelune
