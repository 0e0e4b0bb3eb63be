/*
 * Creates the two players on the heap: a parent, if given, deletes the first; the second is the
 * caller's to delete.
 */
#include "dictation/DictationSoundPlayer.h"
#include "notes/AudioPlayerController.h"
#include "platform/playback/PlaybackModule.h"

kestrelune::AudioPlayerController *kestrelune_newAudioPlayerController(QObject *parent)
{
    return new kestrelune::AudioPlayerController(parent);
}

kestrelune::DictationSoundPlayer *kestrelune_newDictationSoundPlayer(const QString &resourceRoot)
{
    return new kestrelune::DictationSoundPlayer(resourceRoot);
}
