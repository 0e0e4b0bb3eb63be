#include "StallWatch.h"
#include "WidgetProbe.h"

#include "app/kestreluneMacApp.h"
#include "platform/desktop/HeapSettings.h"
#include "platform/playback/PlaybackModule.h"

#include <QApplication>
#include <QResource>

#include <cstdio>
#include <memory>

// The production information file comes with the foundation library; this program brings its own,
// pointing at the local service, and takes the production one out so only its own answers.
int qCleanupResources_kestrelune_info();
int qCleanupResources_kestrelune_local_info();

int main(int argc, char **argv)
{
    kestrelune::applyHeapSettings();
    qCleanupResources_kestrelune_info();
    // A test that serves the local service on ports of its own choosing brings the information
    // file naming them, compiled as a resource file.
    const QByteArray infoOverride = qgetenv("KESTRELUNE_LOCAL_INFO_RCC");
    if (!infoOverride.isEmpty()) {
        qCleanupResources_kestrelune_local_info();
        if (!QResource::registerResource(QString::fromLocal8Bit(infoOverride))) {
            std::fputs(
                "kestrelune_local_app: the information file in KESTRELUNE_LOCAL_INFO_RCC is unreadable\n", stderr);
            return 2;
        }
    }
    kestrelune::playback::selectMediaBackend();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelune"));
    std::unique_ptr<kestrelune::localapp::WidgetProbe> probe;
    const QByteArray probePath = qgetenv("KESTRELUNE_LOCAL_APP_PROBE");
    if (!probePath.isEmpty()) {
        probe = std::make_unique<kestrelune::localapp::WidgetProbe>(QString::fromLocal8Bit(probePath));
    }
    // A bench that times how long the main thread is held names the file of the watch's report.
    std::unique_ptr<kestrelune::localapp::StallWatch> stalls;
    const QByteArray stallsPath = qgetenv("KESTRELUNE_LOCAL_APP_STALLS");
    if (!stallsPath.isEmpty()) {
        stalls = std::make_unique<kestrelune::localapp::StallWatch>(QString::fromLocal8Bit(stallsPath));
    }
    kestrelune::kestreluneMacApp app(QApplication::arguments().mid(1));
    return app.run();
}
