#pragma once

#include <QString>

class QObject;

namespace kestrelune {
class AudioPlayerController;
class DictationSoundPlayer;
} // namespace kestrelune

// The playback module's entry points. The module holds the notes' player and the dictation cues, the
// program's only users of the multimedia libraries, which bring the sound server's client and its
// codecs: linked, they would all load before the first window. It is opened at the first player or cue.
extern "C" {
kestrelune::AudioPlayerController *kestrelune_newAudioPlayerController(QObject *parent);
kestrelune::DictationSoundPlayer *kestrelune_newDictationSoundPlayer(const QString &resourceRoot);
}

namespace kestrelune::playback {

// Chooses the GStreamer media backend for the process: the FFmpeg one crashes on a machine without an
// audio device. Call before the first player exists (best before the application object); an explicit
// choice in the environment is overridden.
void selectMediaBackend();

// A module that cannot be opened is a broken install: the program ends with the reason in the log,
// as it would had a linked library been missing. The caller owns the cue player (the controller
// belongs to its parent).
AudioPlayerController *newAudioPlayerController(QObject *parent);
DictationSoundPlayer *newDictationSoundPlayer(const QString &resourceRoot);

} // namespace kestrelune::playback
