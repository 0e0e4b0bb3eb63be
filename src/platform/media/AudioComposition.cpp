#include "platform/media/AudioComposition.h"

#include <algorithm>

namespace kestrelune {

bool AudioComposition::addAudioTrack(AudioFileReader reader, int preferredTrackID)
{
    const bool idTaken = std::ranges::any_of(
        m_tracks, [preferredTrackID](const Track &track) { return track.trackID == preferredTrackID; });
    if (idTaken || !reader.canDecode()) {
        return false;
    }
    m_tracks.push_back(Track { preferredTrackID, std::move(reader) });
    return true;
}

} // namespace kestrelune
