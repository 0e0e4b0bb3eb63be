#include "app/kestreluneMacApp.h"
#include "platform/desktop/HeapSettings.h"
#include "platform/playback/PlaybackModule.h"

#include <QApplication>

int main(int argc, char **argv)
{
    kestrelune::applyHeapSettings();
    kestrelune::playback::selectMediaBackend();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelune"));
    // The desktop starts the program with the URLs to open, a sign-in callback among them.
    kestrelune::kestreluneMacApp app(QApplication::arguments().mid(1));
    return app.run();
}
