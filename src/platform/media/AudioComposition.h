#pragma once

#include "platform/media/AudioFileReader.h"

#include <vector>

namespace kestrelune {

// Audio tracks that all start at time zero and sound together for as long as the longest one lasts,
// each at its own level.
class AudioComposition {
public:
    struct Track {
        int trackID = 0;
        AudioFileReader reader;
    };

    // Adds the file's audio track under the preferred id. Refused (false) when the id is taken, or when
    // the file has no audio track or one that cannot be decoded here.
    [[nodiscard]] bool addAudioTrack(AudioFileReader reader, int preferredTrackID);

    [[nodiscard]] std::vector<Track> &tracks() { return m_tracks; }
    [[nodiscard]] const std::vector<Track> &tracks() const { return m_tracks; }

private:
    std::vector<Track> m_tracks;
};

} // namespace kestrelune
