/*
 * Builds the tray menu, keeps its changing entries in step with the application, and renders the
 * tray icon. Sign-in, recording, screen-share and update signals, as well as the menu's opening,
 * lead to refresh, which reads the current state again instead of relying on what a signal
 * carried. Triggered entries pass straight on to the recording view model, the update manager or
 * the dependencies.
 */
#include "app/MenuBarControlsView.h"

#include "accounts/AuthViewModel.h"
#include "foundation/AppLogger.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/WindowSystem.h"
#include "update/AppUpdateManager.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace kestrelune {

MenuBarControlsView::MenuBarControlsView(AuthViewModel &authViewModel, RecordingViewModel &recordingViewModel,
    AppUpdateManager &updateManager, Dependencies dependencies, QWidget *parent)
    : QMenu(parent)
    , m_authViewModel(authViewModel)
    , m_recordingViewModel(&recordingViewModel)
    , m_updateManager(&updateManager)
    , m_dependencies(std::move(dependencies))
{
    setToolTipsVisible(true);
    addAction(u"Open Kestrelune"_s, this, &MenuBarControlsView::openMainWindow);
    m_recording = addAction(QString(), this, &MenuBarControlsView::performRecordingAction);
    m_hideFromScreenShare = addAction(u"Hide from screen share"_s);
    m_hideFromScreenShare->setCheckable(true);
    // Where windows cannot be hidden the item shows off and says why; the stored preference stays.
    if (canHideWindowsFromScreenShare()) {
        // QAction emits triggered for the user's choice but not for the setChecked in refresh, so
        // updating the tick can't write the preference back.
        connect(m_hideFromScreenShare, &QAction::triggered, this, [this](bool hide) {
            if (m_recordingViewModel) {
                m_recordingViewModel->setHideFromScreenShare(hide);
            }
        });
    } else {
        m_hideFromScreenShare->setEnabled(false);
        m_hideFromScreenShare->setToolTip(screenShareHidingUnavailable.toString());
    }
    addSeparator();
    m_update = addAction(QString(), this, &MenuBarControlsView::performUpdateAction);
    addAction(u"Get logs"_s, this, [this] {
        if (m_dependencies.appLogger) {
            m_dependencies.appLogger->revealLogsFolder();
        }
    });
    addAction(u"Open Recovery Folder"_s, this, &MenuBarControlsView::openRecoveryFolder);
    addSeparator();
    addAction(u"Quit"_s, this, [this] { m_dependencies.hideToMenuBar(); });
    addAction(u"Quit completely"_s, this, [this] { m_dependencies.onQuitCompletely(); });

    connect(&authViewModel, &AuthViewModel::isAuthenticatedChanged, this, &MenuBarControlsView::refresh);
    connect(&recordingViewModel, &RecordingViewModel::recordingStateChanged, this, &MenuBarControlsView::refresh);
    connect(&recordingViewModel, &RecordingViewModel::hideFromScreenShareChanged, this, &MenuBarControlsView::refresh);
    connect(&updateManager, &AppUpdateManager::stateChanged, this, &MenuBarControlsView::refresh);
    connect(this, &QMenu::aboutToShow, this, &MenuBarControlsView::refresh);
    refresh();
}

// Scales the asset to the fixed height and rounds the width: a 44 by 36 asset becomes 18 * 44 / 36
// = 22 wide and 18 high. An asset without height gives an invalid size instead of a division by
// zero.
QSize MenuBarControlsView::iconSize(const QSizeF &asset)
{
    if (asset.height() <= 0) {
        return {};
    }
    return { qRound(iconHeight * asset.width() / asset.height()), iconHeight };
}

QIcon MenuBarControlsView::menuBarIcon(const QString &resource)
{
    QSvgRenderer renderer(resource);
    if (!renderer.isValid()) {
        return {};
    }
    const QSize size = iconSize(renderer.defaultSize());
    QIcon icon;
    // Sharp on a tray of twice the density as well.
    for (const int scale : { 1, 2 }) {
        // For a 22 by 18 icon, scale 2 draws into 44 by 36 pixels, so the larger image comes from
        // the vector and isn't an enlarged bitmap.
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        // The painter must be finished before the pixmap is changed. Setting the ratio only
        // afterwards keeps the drawing in plain pixels and gives both pixmaps the same logical
        // size.
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Sets the entries from current state alone, so it may run any number of times and after any
// signal. The recording entries and the update entry are handled apart, each part skipped once its
// object is gone.
void MenuBarControlsView::refresh()
{
    if (m_recordingViewModel) {
        const RecordingViewState state = m_recordingViewModel->recordingState();
        m_recording->setVisible(m_authViewModel.isAuthenticated());
        switch (state) {
        case RecordingViewState::stopping:
            m_recording->setText(u"Stopping Recording..."_s);
            break;
        case RecordingViewState::recording:
        case RecordingViewState::paused:
            m_recording->setText(u"Stop Recording"_s);
            break;
        case RecordingViewState::idle:
            m_recording->setText(u"Start Recording"_s);
            break;
        }
        // Only the stopping state greys the entry out; a paused recording can be stopped just like
        // a running one.
        m_recording->setEnabled(state != RecordingViewState::stopping);
        m_hideFromScreenShare->setChecked(
            canHideWindowsFromScreenShare() && m_recordingViewModel->hideFromScreenShare());
    }
    if (m_updateManager) {
        m_update->setText(m_updateManager->updateItemTitle());
        m_update->setEnabled(m_updateManager->isUpdateItemEnabled());
    }
}

void MenuBarControlsView::performRecordingAction()
{
    if (m_recordingViewModel) {
        m_recordingViewModel->startOrStopRecording(m_authViewModel.currentUser());
    }
}

void MenuBarControlsView::openMainWindow()
{
    m_dependencies.openMainWindow();
}

void MenuBarControlsView::performUpdateAction()
{
    if (m_updateManager) {
        m_updateManager->performUpdateItemAction();
    }
}

void MenuBarControlsView::openRecoveryFolder()
{
    if (!m_recordingViewModel) {
        return;
    }
    // The store gives a URL while the callback takes a path; toLocalFile returns an empty string
    // for a URL that isn't a local file.
    const QUrl root = m_recordingViewModel->dependencies().recordingRecoveryStore->recoveryRootDirectory();
    m_dependencies.revealFolder(root.toLocalFile());
}

} // namespace kestrelune
