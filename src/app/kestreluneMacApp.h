#pragma once

#include <QStringList>

#include <memory>

class QMainWindow;

namespace kestrelune {

class AuthViewModel;
class RecordingViewModel;
class RecordingsAccountListener;
class SingleInstance;
class ToastViewModel;
class WebAuthService;

// The application: everything that lives as long as the process, built once the event loop's
// application object exists. A second start hands its arguments to the running one and ends.
// Main thread.
class kestreluneMacApp {
public:
    // `arguments` are the program's own, without its name: URLs the desktop asks it to open.
    explicit kestreluneMacApp(QStringList arguments);
    ~kestreluneMacApp();

    // Runs the event loop; the process's exit status. A later start ends at once: 0 when the running
    // instance took its arguments, 1 (with a line on the standard error) when it did not.
    int run();

private:
    void start();
    void openURLs(const QStringList &urls);
    void showContent();
    // The recordings an earlier run left unfinished, once a user is signed in.
    void recoverPendingRecordings();

    QStringList m_arguments;
    std::unique_ptr<SingleInstance> m_instance;
    std::shared_ptr<RecordingsAccountListener> m_recordingsAccountListener;
    std::unique_ptr<AuthViewModel> m_authViewModel;
    std::shared_ptr<WebAuthService> m_webAuthService;
    std::unique_ptr<RecordingViewModel> m_recordingViewModel;
    // Declared before the window, so the window's toast hosts go before the toasts they show.
    std::unique_ptr<ToastViewModel> m_toastViewModel;
    std::unique_ptr<QMainWindow> m_window;
};

} // namespace kestrelune
