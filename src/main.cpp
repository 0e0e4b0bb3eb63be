#include "ui/accounts/AuthLandingView.h"
#include "accounts/AuthViewModel.h"
#include "accounts/WebAuthService.h"
#include "app/ServiceRegistrations.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/desktop/SingleInstance.h"
#include "recordings/RecordingsRepository.h"
#include "ui/FontRegistrar.h"
#include "ui/SemanticColors.h"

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
    FontRegistrar::registerFonts();
    // The desktop's palette only chooses light or dark; the colours are the application's own.
    QApplication::setPalette(paletteFor(appearanceOf(QApplication::palette())));
    // Made before any callback URL is handled, so browser sign-in's outcome reaches it.
    AuthViewModel::Services authServices = AuthViewModel::Services::resolve(container);
    const auto recordingsRepository = container.resolve(servicekey::recordingsRepository);
    authServices.clearRecordingsList = [recordingsRepository] { recordingsRepository->clearAll(); };
    AuthViewModel authViewModel(std::move(authServices));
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
    // The sign-in screens while no user is signed in; the signed-in content comes with the shell.
    const auto showContent = [&window, &authViewModel] {
        if (QWidget *previous = window.takeCentralWidget()) {
            previous->deleteLater();
        }
        window.setCentralWidget(authViewModel.isAuthenticated() ? new QWidget : new AuthLandingView(authViewModel));
    };
    QObject::connect(&authViewModel, &AuthViewModel::isAuthenticatedChanged, &window, showContent);
    showContent();
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &window, [&](const QStringList &received) {
        openURLs(received);
        window.raise();
        window.activateWindow();
    });
    window.show();
    return QApplication::exec();
}
