#pragma once

#include "platform/media/AudioExportSession.h"

namespace kestrelune {

// The sum of a composition's tracks, clipped at full scale, encoded as AAC (the media libraries' own
// encoder) in an MPEG-4 audio file: 48 kHz whatever the tracks' rates; stereo when any track has more
// than one channel (a mono track then sounds in both), else mono. Tracks are decoded, summed and
// encoded a frame at a time, so the audio takes the same memory whatever its length; only the file's
// index of AAC frames, which the container writes at the end, grows (about 8 MB an hour).
class M4AExportSession final : public AudioExportSession {
public:
    static constexpr int sampleRate = 48000;
    static constexpr qint64 bitRatePerChannel = 64000;
    // The native AAC encoder's quantisation search.
    static constexpr const char *aacCoder = "fast";

    explicit M4AExportSession(AudioComposition composition);

    void exportAudio(const QString &outputPath) override;

private:
    AudioComposition m_composition;
};

} // namespace kestrelune
