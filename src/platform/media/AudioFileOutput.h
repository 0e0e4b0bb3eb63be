#pragma once

#include "platform/media/AudioFormat.h"

#include <QString>

#include <memory>
#include <vector>

struct AVFormatContext;

namespace kestrelune {

class AudioPCMBuffer;

// An audio file being written: 32-bit float samples in the container the path's extension names
// (".caf" for capture files). What each write hands over reaches the operating system before the
// write returns, and the container is one whose unfinished files still read back, so a process that
// is killed loses at most the buffer it was writing. Releasing the object finishes the file.
class AudioFileOutput {
public:
    // Creates or truncates the file, owner-only (0600). `format` must be a valid 32-bit float format;
    // throws MediaError.
    AudioFileOutput(const QString &path, const AudioFormat &format);
    ~AudioFileOutput();
    AudioFileOutput(const AudioFileOutput &) = delete;
    AudioFileOutput &operator=(const AudioFileOutput &) = delete;

    [[nodiscard]] const AudioFormat &format() const { return m_format; }

    // Appends a buffer in the file's format; throws MediaError.
    void write(const AudioPCMBuffer &buffer);

private:
    // Bounds a packet's size and the interleaving scratch space whatever the buffer's length.
    static constexpr quint32 maxFramesPerPacket = 16384;

    void writePacket(const float *samples, quint32 frames);

    struct ContextDeleter {
        void operator()(AVFormatContext *context) const;
    };

    AudioFormat m_format;
    std::unique_ptr<AVFormatContext, ContextDeleter> m_context;
    qint64 m_framesWritten = 0;
    std::vector<float> m_interleaved;
};

} // namespace kestrelune
