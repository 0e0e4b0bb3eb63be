#pragma once

#include "platform/media/AudioFormat.h"

#include <QString>

#include <memory>
#include <optional>

namespace kestrelune {

class AudioPCMBuffer;

// Reads the first audio track of a media file from its beginning, decoded and converted to a PCM
// format of the caller's choice, a buffer at a time: memory does not grow with the file's length.
// A file whose writer was killed before finishing it reads to its last whole frame.
class AudioFileReader {
public:
    // Opens the file and reads what it says about its tracks; throws MediaError. Only local files are
    // read, also where a file names others.
    explicit AudioFileReader(const QString &path);
    ~AudioFileReader();
    AudioFileReader(AudioFileReader &&) noexcept;
    AudioFileReader &operator=(AudioFileReader &&) noexcept;

    [[nodiscard]] QString path() const;
    [[nodiscard]] bool hasAudioTrack() const;
    // Tracks of any kind; none where an export was given nothing to write, which leaves the container alone.
    [[nodiscard]] int trackCount() const;
    // Whether the audio track's coding can be decoded here.
    [[nodiscard]] bool canDecode() const;
    // The track's rate and channel count as stored (the sample type is whatever its decoder gives).
    [[nodiscard]] std::optional<AudioFormat> trackFormat() const;
    // Short names of the container and of the audio track's coding, such as "caf" and "pcm_f32le".
    [[nodiscard]] QString containerName() const;
    [[nodiscard]] QString codecName() const;
    // The length the file states, in seconds; nothing when it states none.
    [[nodiscard]] std::optional<double> durationSeconds() const;

    // Starts decoding the audio track from its beginning, converted to `format`; once per reader.
    // Throws MediaError.
    void startDecoding(const AudioFormat &format);
    // Fills the buffer (in the format given to startDecoding) from its start up to its capacity and
    // returns the frames read, fewer only at the end of the track and 0 after it. Throws MediaError.
    quint32 read(AudioPCMBuffer &buffer);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kestrelune
