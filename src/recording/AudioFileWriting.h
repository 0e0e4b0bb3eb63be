#pragma once

namespace kestrelune {

class AudioPCMBuffer;

// What the microphone recorder needs of its file writer.
class AudioFileWriting {
public:
    virtual ~AudioFileWriting() = default;

    // Appends one buffer, converting it to the file's format first where needed; throws the writer's error.
    virtual void write(const AudioPCMBuffer &buffer) = 0;
    // Finishes the file; later writes fail.
    virtual void close() = 0;
};

} // namespace kestrelune
