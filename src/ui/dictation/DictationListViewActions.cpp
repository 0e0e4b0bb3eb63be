/*
 * Carries out the list's actions: copying a transcript with passing feedback, deleting after a
 * confirmation, and reporting the view model's failure message. The copied icon and the toast are
 * each kept by a cancellable task that sleeps on m_clock and then undoes them. A deletion runs in
 * two stages, with m_dictationPendingDeletion carrying the dictation from the request to the
 * alert's finished signal. The failure alert and the model's message follow each other: the
 * message opens, rewrites or closes the alert, and finishing the alert clears the message.
 */
#include "ui/dictation/DictationListView.h"

#include "ui/WarningAlert.h"
#include "ui/dictation/DictationsListViewModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QVariantAnimation>

namespace kestrelune {

bool DictationListView::isCopied(const QString &dictationID) const
{
    const auto found = m_copiedIconTasks.find(dictationID);
    return found != m_copiedIconTasks.end() && !found->second.isFinished();
}

void DictationListView::copyTranscript(const Dictation &dictation)
{
    // Copying again while the icon shows cancels the earlier timer, which would otherwise erase
    // the new entry too soon, as both use the same id.
    if (auto found = m_copiedIconTasks.find(dictation.id); found != m_copiedIconTasks.end()) {
        found->second.cancel();
    }
    QGuiApplication::clipboard()->setText(dictation.transcript);
    m_copiedIconTasks.insert_or_assign(dictation.id,
        TaskHandle(
            [self = QPointer(this), clock = m_clock, id = dictation.id](CancellationToken token) -> QCoro::Task<void> {
                co_await clock->sleep(copiedIconDuration, token);
                // The view may be destroyed during the sleep, or the task replaced by a newer
                // copy; in either case the map must be left alone.
                if (self && !token.isCancelled()) {
                    self->m_copiedIconTasks.erase(id);
                    self->viewport()->update();
                }
            }));
    viewport()->update();
    showCopyToast();
}

void DictationListView::showCopyToast()
{
    m_copyToastTask.cancel();
    // A further copy while the toast is up only restarts its time; the entrance is not played
    // again.
    if (!m_isShowingCopyToast) {
        m_isShowingCopyToast = true;
        m_toastPresence->setDirection(QAbstractAnimation::Forward);
        m_toastPresence->start();
    }
    m_copyToastTask
        = TaskHandle([self = QPointer(this), clock = m_clock](CancellationToken token) -> QCoro::Task<void> {
              co_await clock->sleep(copyToastDuration, token);
              if (self && !token.isCancelled()) {
                  self->hideCopyToast();
              }
          });
}

void DictationListView::hideCopyToast()
{
    m_copyToastTask.cancel();
    m_copyToastTask = TaskHandle();
    if (m_isShowingCopyToast) {
        m_isShowingCopyToast = false;
        m_toastPresence->setDirection(QAbstractAnimation::Backward);
        m_toastPresence->start();
    }
}

void DictationListView::requestDeletion(const Dictation &dictation)
{
    m_dictationPendingDeletion = dictation;
    presentConfirmation();
}

void DictationListView::presentConfirmation()
{
    if (m_confirmationAlert) {
        m_confirmationAlert->deleteLater();
    }
    QMessageBox *alert
        = makeWarningAlert(this, tr("Delete transcript?"), tr("Are you sure you want to delete this transcript?"));
    QPushButton *deleteButton = addConfirmationButtons(*alert, tr("Delete"), tr("Cancel"));
    m_confirmationAlert = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert, deleteButton] {
        const bool confirmed = alert->clickedButton() == deleteButton;
        // Taken out whatever the answer was, so a cancelled request leaves nothing for a later
        // alert to delete.
        std::optional<Dictation> pending = std::exchange(m_dictationPendingDeletion, std::nullopt);
        if (!confirmed || !pending) {
            return;
        }
        startTask([model = QPointer(m_viewModel), dictation = *pending](CancellationToken) -> QCoro::Task<void> {
            if (model) {
                co_await model->deleteDictation(dictation);
            }
        });
    });
    alert->open();
}

void DictationListView::presentFailure()
{
    const std::optional<QString> &message = m_viewModel->errorMessage();
    if (!message) {
        if (m_failureAlert) {
            m_failureAlert->close();
        }
        return;
    }
    const QString text = message->isEmpty() ? tr("Something went wrong.") : *message;
    // A new message while the alert is open replaces its text, so a second failure does not open a
    // second dialog.
    if (m_failureAlert) {
        setWarningAlertText(*m_failureAlert, tr("Dictation Failed"), text);
        return;
    }
    QMessageBox *alert = makeWarningAlert(this, tr("Dictation Failed"), text);
    alert->addButton(tr("OK"), QMessageBox::RejectRole);
    m_failureAlert = alert;
    // However the alert goes, the message is acknowledged.
    connect(alert, &QMessageBox::finished, this, [this] { m_viewModel->setErrorMessage(std::nullopt); });
    alert->open();
}

} // namespace kestrelune
