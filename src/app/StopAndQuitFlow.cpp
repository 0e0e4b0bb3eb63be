#include "app/StopAndQuitFlow.h"

#include "foundation/Cancellation.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/WarningAlert.h"
#include "ui/shell/StopAndQuitOverlay.h"

#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Window-modal, so the tray and the rest of the application stay responsive while it is open.
QMessageBox *makeAlert(QWidget *window, const QString &title, const QString &message)
{
    auto *alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, window);
    alert->setInformativeText(message);
    styleAlert(*alert);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    return alert;
}

} // namespace

StopAndQuitFlow::StopAndQuitFlow(
    RecordingViewModel &recordingViewModel, QWidget &window, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_recordingViewModel(&recordingViewModel)
    , m_window(&window)
    , m_dependencies(std::move(dependencies))
    , m_overlay(new StopAndQuitOverlay(&window))
{
    m_overlay->hide();
}

StopAndQuitFlow::~StopAndQuitFlow() = default;

void StopAndQuitFlow::quitCompletely()
{
    if (m_recordingViewModel && m_recordingViewModel->recordingState() != RecordingViewState::idle) {
        m_dependencies.bringApplicationForward();
        showStopAndQuitAlert();
        return;
    }
    m_dependencies.terminate();
}

void StopAndQuitFlow::showStopAndQuitAlert()
{
    if (m_stopAndQuitAlert) {
        m_stopAndQuitAlert->raise();
        return;
    }
    QMessageBox *alert
        = makeAlert(m_window, u"Recording in progress"_s, u"Recording in progress. Are you sure you want to quit?"_s);
    QPushButton *stop = addConfirmationButtons(*alert, u"Stop and Quit"_s);
    connect(stop, &QPushButton::clicked, this, [this] { startDetached(stopAndQuit()); });
    connect(alert, &QObject::destroyed, this, &StopAndQuitFlow::stateChanged);
    m_stopAndQuitAlert = alert;
    alert->open();
    Q_EMIT stateChanged();
}

void StopAndQuitFlow::showQuitFailureAlert()
{
    if (m_quitFailureAlert) {
        return;
    }
    QMessageBox *alert = makeAlert(m_window, u"Couldn’t finish upload before quitting"_s,
        u"This recording was not fully uploaded. It was saved locally and can be recovered next time you open "
        "Kestrelune."_s);
    QPushButton *quit = addConfirmationButtons(*alert, u"Quit Anyway"_s);
    connect(quit, &QPushButton::clicked, this, [this] { m_dependencies.terminate(); });
    connect(alert, &QObject::destroyed, this, &StopAndQuitFlow::stateChanged);
    m_quitFailureAlert = alert;
    alert->open();
    Q_EMIT stateChanged();
}

QCoro::Task<void> StopAndQuitFlow::stopAndQuit()
{
    if (m_isProcessingStopAndQuit || !m_recordingViewModel) {
        co_return;
    }
    const QPointer<StopAndQuitFlow> self(this);
    setProcessingStopAndQuit(true);
    // No limit of its own: the overlay stays until the stop and the upload have ended.
    auto stopping = m_recordingViewModel->stopRecording(true);
    const bool uploaded = co_await std::move(stopping);
    if (!self) {
        co_return;
    }
    setProcessingStopAndQuit(false);
    if (uploaded) {
        m_dependencies.terminate();
    } else {
        showQuitFailureAlert();
    }
}

void StopAndQuitFlow::setProcessingStopAndQuit(bool processing)
{
    m_isProcessingStopAndQuit = processing;
    if (m_overlay) {
        m_overlay->setVisible(processing);
    }
    Q_EMIT stateChanged();
}

} // namespace kestrelune
