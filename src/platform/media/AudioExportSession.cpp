#include "platform/media/AudioExportSession.h"

#include "platform/media/M4AExportSession.h"

namespace kestrelune {

std::unique_ptr<AudioExportSession> makeAudioExportSession(AudioComposition composition, const QString &presetName)
{
    if (presetName == audioExportPresetM4A) {
        return std::make_unique<M4AExportSession>(std::move(composition));
    }
    return nullptr;
}

} // namespace kestrelune
