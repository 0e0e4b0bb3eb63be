#pragma once

#include "foundation/Cancellation.h"
#include "foundation/MonotonicClock.h"
#include "notes/AICreationViewModel.h"
#include "notes/RecordingRowRegenerationState.h"
#include "ui/notes/RecordingPreview.h"
#include "ui/notes/RecordingRow.h"

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QHash>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QDialog;
class QMenu;
class QTimer;

namespace kestrelune {

class ActiveRecordingSessionStore;
class AppLogger;
class AudioPlaybackManager;
class ListNotice;
class AuthViewModel;
class NavigationCoordinator;
class RecordingUploadHandoff;
class RecordingViewModel;
class RecordingsListViewModel;
class RecordingsRepository;
class RemoteImageLoader;
class Spinner;
class ToastViewModel;

// One tab of the notes list (all notes, or the notes of one recording type): its title, one row per
// note in a centred column at most 642 wide, a small indicator while the first page loads and while a
// further page loads, and the next page asked for when the end of the loaded notes scrolls into view.
// Coming on screen it shows the recordings left in recovery folders, loads the first page once and then
// recovers them; Ctrl+R reloads the first page and the signed-in user. Rows are laid out once per width
// and note and only those in view are painted. The list is one Tab stop: the arrow keys, Home and End
// move its current row, Return opens the row's note, Space plays it (or retries a failed one) and the
// menu key or Shift+F10 opens its actions menu; the current row wears the keyboard ring while the
// keyboard works the list, apart from the pointer's hover fill. Main thread only.
class RecordingListView : public QAbstractScrollArea {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<RecordingsRepository> recordingsRepository;
        std::shared_ptr<ActiveRecordingSessionStore> activeRecordingSessionStore;
        std::shared_ptr<RecordingUploadHandoff> recordingUploadHandoff;
        // Optional: failed deletes are logged when present.
        std::shared_ptr<AppLogger> appLogger;
        QPointer<AuthViewModel> authViewModel;
        QPointer<RecordingViewModel> recordingViewModel;
        QPointer<NavigationCoordinator> navigationCoordinator;
        // Optional: the rows show its regeneration and type-switch progress.
        QPointer<AICreationViewModel> aiCreationViewModel;
        // Optional: the rows' duration pills play through it.
        QPointer<AudioPlaybackManager> audioPlaybackManager;
        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system();
        // The current date and time; the system's when absent.
        std::function<QDateTime()> now;
        QString webAppURL;
        // Replaces the clipboard's text; the desktop clipboard when absent.
        std::function<void(const QString &)> writeClipboard;
        // Optional: the share sheet's notices.
        QPointer<ToastViewModel> toastViewModel;
        // Optional: the photos in the share sheet.
        std::shared_ptr<RemoteImageLoader> imageLoader;
    };

    static constexpr int maximumColumnWidth = 642;

    enum class ContentState { initialLoading, list };

    // Builds the tab's list model on the dependencies' repository.
    RecordingListView(Dependencies dependencies, std::optional<int> recordingType, QString title,
        int horizontalInset = 24, int trailingInset = 0, int bottomInset = 0, QWidget *parent = nullptr);
    ~RecordingListView() override;

    [[nodiscard]] RecordingsListViewModel &viewModel() const { return *m_viewModel; }
    [[nodiscard]] const QString &title() const { return m_title; }
    [[nodiscard]] std::optional<int> recordingType() const;
    [[nodiscard]] ContentState contentState() const;
    [[nodiscard]] bool showsLoadMoreRow() const;
    [[nodiscard]] bool showsLastItemAnchor() const;
    // The note on a page that failed or a first page that is slow; null while the list is up to date.
    [[nodiscard]] ListNotice *notice() const;
    // The rows in list order; a row keeps its state while its note stays in the list.
    [[nodiscard]] QList<RecordingRow *> rows() const;
    [[nodiscard]] RecordingRow *row(const QString &id) const;
    // The row the keys work on; none until the list has had the focus or a row was clicked.
    [[nodiscard]] RecordingRow *currentRow() const;
    // Whether the list shows the keyboard ring: on its current row, or on its title while it has no rows.
    [[nodiscard]] bool showsFocusRing() const;
    // Where a row stands in the viewport, when it is laid out.
    [[nodiscard]] std::optional<QRect> rowRect(const QString &id) const;
    // Where the list's title stands in the viewport, while the list shows it.
    [[nodiscard]] std::optional<QRect> titleRect() const;
    [[nodiscard]] int contentHeight() const { return m_contentHeight; }
    // The list's top down to the end of its first note (or of what stands in its place): less of the
    // list than that shows no note one can read.
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] QAction *refreshAction() const { return m_refreshAction; }
    [[nodiscard]] RecordingPreview &previews() { return m_previews; }

    // The room kept free at the trailing edge and below the last row, for a panel over the list.
    void setInsets(int trailingInset, int bottomInset);
    // The AI creation model's regeneration progress; every row's state follows it.
    void setCreationProgress(const AICreationProgress &progress);
    // Reloads the first page and, while signed in, the user; both at once.
    void refresh();
    // The actions menu of a row, as its button opens it.
    [[nodiscard]] QMenu *makeActionsMenu(RecordingRow &row);
    // The open alerts, for the one that answers them.
    [[nodiscard]] QMessageBox *deleteConfirmation() const { return m_deleteConfirmation; }
    [[nodiscard]] QMessageBox *sharingFailedAlert() const { return m_sharingFailedAlert; }
    [[nodiscard]] QMessageBox *retryFailedAlert() const { return m_retryFailedAlert; }
    void presentDeleteConfirmation(RecordingRow &row);
    // The share sheet of a row: its share panel with a header, over the window until closed.
    [[nodiscard]] QDialog *shareSheet() const { return m_shareSheet; }
    void presentShareSheet(RecordingRow &row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Item {
        enum class Kind { title, row, anchor, loading, notice };
        Kind kind;
        // Column coordinates: x from the viewport's left, y from the top of the content.
        QRect rect;
        RecordingRow *row = nullptr;
        // A row far from view stands at an estimated height until it comes near.
        bool isEstimated = false;
    };

    void syncRows();
    [[nodiscard]] RecordingRow::Inputs inputsFor(const Recording &recording) const;
    void layOut();
    void updateScrollRange();
    void checkAnchor();
    // Whether rows in or near view still have only an estimated height.
    [[nodiscard]] bool hasEstimatedRowsNearView() const;
    void userChanged();
    // What the failure notice advises: the keyring's own words when it held the page back.
    [[nodiscard]] QString failureAdvice() const;
    // Asks again for the page that failed.
    void tryAgain();
    void updateSpinner();
    // The notice's words for the model's update state; whether it shows at all.
    [[nodiscard]] bool updateNotice();
    void updateHover(QPoint viewportPoint);
    [[nodiscard]] const Item *itemAt(QPoint viewportPoint) const;
    void openMenu(RecordingRow &row, const QRect &rowRect);
    // Shows the note over the list, as this computer holds it, while the service is asked whether it
    // still has it: one deleted elsewhere leaves the lists and its screen says so.
    void openNote(const Recording &recording);
    // The first row standing in view, or the first row.
    [[nodiscard]] RecordingRow *firstRowInView() const;
    void setCurrentRow(RecordingRow *row);
    void moveCurrentRow(int steps);
    void scrollToRow(const RecordingRow &row);
    void presentSharingFailed(RecordingRow &row);
    void presentRetryFailed(const QString &reason);
    void animateIfNeeded(bool animating);

    Dependencies m_dependencies;
    std::shared_ptr<RecordingRow::Services> m_rowServices;
    RecordingsListViewModel *m_viewModel;
    QString m_title;
    int m_horizontalInset;
    int m_trailingInset;
    int m_bottomInset;
    AICreationProgress m_creationProgress;
    RecordingPreview m_previews;
    Spinner *m_spinner;
    ListNotice *m_notice;
    QTimer *m_frameTimer;
    QAction *m_refreshAction;

    QHash<QString, RecordingRow *> m_rows;
    QList<RecordingRow *> m_orderedRows;
    std::vector<Item> m_items;
    int m_contentHeight = 0;
    int m_readableHeight = 0;
    int m_estimatedRowHeight = 120;
    std::optional<QString> m_hoveredRow;
    std::optional<QString> m_currentRow;
    bool m_keyboardWorksList = false;
    std::optional<std::pair<QString, RecordingRow::Target>> m_pressed;
    bool m_anchorInView = false;
    // The page current when the anchor last asked for the next one, until that one arrives or the anchor
    // leaves view.
    std::optional<int> m_anchorAskedAtPage;
    TaskHandle m_startupTask;
    QPointer<QMessageBox> m_deleteConfirmation;
    QPointer<QMessageBox> m_sharingFailedAlert;
    QPointer<QMessageBox> m_retryFailedAlert;
    QPointer<QDialog> m_shareSheet;
};

} // namespace kestrelune
