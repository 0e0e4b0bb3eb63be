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
// is killed loses at most the buffer it was writing. Every few seconds of audio the file is also made
// to reach the disk, so a disk that fails or turns read-only, or a machine that goes down, costs
// those seconds and not what came before. While open, the file holds an exclusive advisory lock
// (flock), which tells others that it is still being written. Releasing the object finishes the file.
class AudioFileOutput {
public:
    // Creates or truncates the file, owner-only (0600). `format` must be a valid 32-bit float format;
    // throws MediaError.
    AudioFileOutput(const QString &path, const AudioFormat &format);
    ~AudioFileOutput();
    AudioFileOutput(const AudioFileOutput &) = delete;
    AudioFileOutput &operator=(const AudioFileOutput &) = delete;

    [[nodiscard]] const AudioFormat &format() const { return m_format; }

    // Appends a buffer in the file's format; throws MediaError, also when the disk refuses what
    // earlier writes handed over.
    void write(const AudioPCMBuffer &buffer);

    // Whether an AudioFileOutput, in this process or another, has the file at the path open.
    [[nodiscard]] static bool isBeingWritten(const QString &path);

    // The longest stretch of audio that may wait in the system's cache before it is made to reach the disk.
    static constexpr double syncIntervalSeconds = 2;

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
    qint64 m_framesSynced = 0;
    std::vector<float> m_interleaved;
    // A second, read-only descriptor of the file: syncing it flushes what the libraries wrote, and it
    // carries the lock.
    int m_syncHandle = -1;
};

} // namespace kestrelune
