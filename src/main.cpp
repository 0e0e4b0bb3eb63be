#include "accounts/AuthViewModel.h"
#include "accounts/WebAuthService.h"
#include "app/ServiceRegistrations.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/desktop/SingleInstance.h"

#include <QApplication>
#include <QMainWindow>
#include <QUrl>

using namespace kestrelune;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelune"));

    // The desktop starts the program with the URL to open, a sign-in callback among them.
    const QStringList urls = QApplication::arguments().mid(1);
    SingleInstance instance;
    if (!instance.claim()) {
        return instance.forward(urls) ? 0 : 1;
    }

    ServiceContainer &container = ServiceContainer::shared();
    registerServices(container);
    // Made before any callback URL is handled, so browser sign-in's outcome reaches it.
    AuthViewModel authViewModel(AuthViewModel::Services::resolve(container));
    const auto webAuthService = container.resolve(servicekey::webAuthService);
    const auto openURLs = [webAuthService](const QStringList &received) {
        for (const QString &url : received) {
            webAuthService->handleCallback(QUrl(url, QUrl::StrictMode));
        }
    };
    openURLs(urls);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kestrelune"));
    window.resize(960, 640);
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &window, [&](const QStringList &received) {
        openURLs(received);
        window.raise();
        window.activateWindow();
    });
    window.show();
    return QApplication::exec();
}
