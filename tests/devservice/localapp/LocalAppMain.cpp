#include "app/kestreluneMacApp.h"
#include "notes/AudioPlayerController.h"

#include <QApplication>

// The production information file comes with the foundation library; this program brings its own,
// pointing at the local service, and takes the production one out so only its own answers.
int qCleanupResources_kestrelune_info();

int main(int argc, char **argv)
{
    qCleanupResources_kestrelune_info();
    kestrelune::AudioPlayerController::selectMediaBackend();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelune"));
    kestrelune::kestreluneMacApp app(QApplication::arguments().mid(1));
    return app.run();
}
