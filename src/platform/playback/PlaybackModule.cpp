#include "platform/playback/PlaybackModule.h"

#include "platform/SharedLibrary.h"

#include <QtGlobal>

namespace kestrelune::playback {
namespace module {

#define KESTRELUNE_PLAYBACK_FUNCTIONS(function)                                                                        \
    function(kestrelune_newAudioPlayerController) function(kestrelune_newDictationSoundPlayer)

// Found through the library path of the program (lib/kestrelune beside its own folder) or of a test.
KESTRELUNE_SHARED_LIBRARY("libkestrelune-playback.so", KESTRELUNE_PLAYBACK_FUNCTIONS)

void open()
{
    if (!library().isLoaded()) {
        qFatal("%s", qPrintable(library().errorString()));
    }
}

} // namespace module

void selectMediaBackend()
{
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
}

AudioPlayerController *newAudioPlayerController(QObject *parent)
{
    module::open();
    return module::kestrelune_newAudioPlayerController(parent);
}

DictationSoundPlayer *newDictationSoundPlayer(const QString &resourceRoot)
{
    module::open();
    return module::kestrelune_newDictationSoundPlayer(resourceRoot);
}

} // namespace kestrelune::playback
