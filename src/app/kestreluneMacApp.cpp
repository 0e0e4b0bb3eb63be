#include "app/kestreluneMacApp.h"

#include "accounts/AuthViewModel.h"
#include "accounts/WebAuthService.h"
#include "app/ServiceRegistrations.h"
#include "foundation/Cancellation.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/desktop/SingleInstance.h"
#include "recordings/RecordingsAccountListener.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/FontRegistrar.h"
#include "ui/SemanticColors.h"
#include "ui/ToastHost.h"
#include "ui/ToastViewModel.h"
#include "ui/accounts/AuthLandingView.h"
#include "ui/shell/MainSplitView.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>

#include <cstdio>

namespace kestrelune {

kestreluneMacApp::kestreluneMacApp(QStringList arguments)
    : m_arguments(std::move(arguments))
    , m_instance(std::make_unique<SingleInstance>())
{
}

kestreluneMacApp::~kestreluneMacApp() = default;

int kestreluneMacApp::run()
{
    if (!m_instance->claim()) {
        if (m_instance->forward(m_arguments)) {
            return 0;
        }
        // Never the URLs themselves: a sign-in callback carries its token.
        std::fputs("Kestrelune is already running, but it did not take the URLs given to this start; nothing was "
                   "handed over.\n",
            stderr);
        return 1;
    }
    start();
    return QApplication::exec();
}

void kestreluneMacApp::start()
{
    ServiceContainer &container = ServiceContainer::shared();
    registerServices(container);
    FontRegistrar::registerFonts();
    // The desktop's palette only chooses light or dark; the colours are the application's own.
    QApplication::setPalette(paletteFor(appearanceOf(QApplication::palette())));
    // Listening before anyone can sign out.
    m_recordingsAccountListener = container.resolve(servicekey::recordingsAccountListener);
    // Made before any callback URL is handled, so browser sign-in's outcome reaches it.
    m_authViewModel = std::make_unique<AuthViewModel>(AuthViewModel::Services::resolve(container));
    m_webAuthService = container.resolve(servicekey::webAuthService);
    m_recordingViewModel
        = std::make_unique<RecordingViewModel>(RecordingViewModel::Dependencies::fromContainer(container));
    openURLs(m_arguments);

    m_window = std::make_unique<QMainWindow>();
    m_window->setWindowTitle(QStringLiteral("Kestrelune"));
    // Tall enough for the longest sign-in step without scrolling; wide enough for the sidebar and a
    // detail column of at least 500.
    m_window->setMinimumSize(800, 680);
    m_window->resize(1000, 720);
    // The toasts of every screen of the window, drawn over whatever content it shows.
    m_toastViewModel = std::make_unique<ToastViewModel>();
    new TopToastHost(*m_toastViewModel, m_window.get());
    new BottomToastHost(*m_toastViewModel, m_window.get());
    QObject::connect(m_authViewModel.get(), &AuthViewModel::isAuthenticatedChanged, m_window.get(), [this] {
        showContent();
        recoverPendingRecordings();
    });
    showContent();
    recoverPendingRecordings();
    QObject::connect(
        m_instance.get(), &SingleInstance::argumentsReceived, m_window.get(), [this](const QStringList &received) {
            openURLs(received);
            m_window->raise();
            m_window->activateWindow();
        });
    m_window->show();
}

void kestreluneMacApp::openURLs(const QStringList &urls)
{
    for (const QString &url : urls) {
        m_webAuthService->handleCallback(QUrl(url, QUrl::StrictMode));
    }
}

void kestreluneMacApp::recoverPendingRecordings()
{
    if (!m_authViewModel->isAuthenticated() || m_recordingViewModel->hasRecoveredPendingRecordings()) {
        return;
    }
    // Folders of a recording already created on the service need its row before they are recovered.
    startDetached([](QPointer<RecordingViewModel> recordings) -> QCoro::Task<void> {
        co_await recordings->preloadPendingRecordings();
        if (recordings) {
            co_await recordings->recoverPendingRecordingsIfNeeded();
        }
    }(m_recordingViewModel.get()));
}

// The sign-in screens while no user is signed in; once signed in, the main frame with its sidebar.
void kestreluneMacApp::showContent()
{
    if (QWidget *previous = m_window->takeCentralWidget()) {
        previous->deleteLater();
    }
    m_window->setCentralWidget(m_authViewModel->isAuthenticated() ? static_cast<QWidget *>(new MainSplitView(
                                   MainContainerView::Dependencies::resolve(*m_authViewModel, *m_recordingViewModel)))
                                                                  : new AuthLandingView(*m_authViewModel));
}

} // namespace kestrelune
