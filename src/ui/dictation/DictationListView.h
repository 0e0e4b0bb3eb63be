#pragma once

#include "foundation/Cancellation.h"
#include "foundation/MonotonicClock.h"
#include "model/Dictation.h"
#include "ui/SemanticColors.h"
#include "ui/dictation/DictationSections.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QRectF>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace kestrelune {

class AuthViewModel;
class DictationsListViewModel;
class ListNotice;
class Spinner;

// The dictation history: the user's totals, one card per day with a row per dictation, paging
// further back as the end of the list scrolls into view, copying on click with a "Copied" toast and
// deleting after a confirmation. Only the rows in view are laid out in full and painted; a row's
// height is measured once per width and text. The list is one Tab stop: the arrow keys, Home and End
// move its current row, Return or Space copies the row's transcript and Delete asks to delete it; the
// current row wears the keyboard ring and shows its buttons while the keyboard works the list, apart
// from the pointer's hover fill. Main thread only.
class DictationListView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Without a view model the screen makes one on the container's dictation repository; either way
    // the screen owns it.
    explicit DictationListView(DictationsListViewModel *viewModel = nullptr, int trailingInset = 0, int bottomInset = 8,
        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system(), QWidget *parent = nullptr);
    ~DictationListView() override;

    static constexpr std::chrono::milliseconds copyToastDuration { 1800 };
    static constexpr std::chrono::milliseconds copiedIconDuration { 1200 };
    static constexpr int maximumColumnWidth = 658;

    // `failed`: no dictation to show, and the first page could not be loaded.
    enum class ContentState { loading, list, empty, failed };

    [[nodiscard]] DictationsListViewModel &viewModel() const { return *m_viewModel; }
    [[nodiscard]] ContentState contentState() const;
    [[nodiscard]] const QList<DictationDateSection> &sections() const { return m_sections; }
    [[nodiscard]] bool isShowingCopyToast() const { return m_isShowingCopyToast; }
    [[nodiscard]] bool showsFooterSpinner() const;
    [[nodiscard]] bool showsEndMarker() const;
    // The note on a page that failed; null while none did.
    [[nodiscard]] ListNotice *notice() const;
    [[nodiscard]] const std::optional<Dictation> &dictationPendingDeletion() const
    {
        return m_dictationPendingDeletion;
    }
    // The open alert, for the one that answers it.
    [[nodiscard]] QMessageBox *confirmationAlert() const { return m_confirmationAlert; }
    [[nodiscard]] QMessageBox *failureAlert() const { return m_failureAlert; }
    // Whether the row of the dictation shows the check mark instead of the copy symbol.
    [[nodiscard]] bool isCopied(const QString &dictationID) const;
    // Where the row of the dictation and its two buttons stand in the viewport, when it is laid out.
    [[nodiscard]] std::optional<QRect> rowRect(const QString &dictationID) const;
    [[nodiscard]] std::optional<QRect> copyButtonRect(const QString &dictationID) const;
    [[nodiscard]] std::optional<QRect> deleteButtonRect(const QString &dictationID) const;
    // The dictation the keys work on; none until the list has had the focus or a row was clicked.
    [[nodiscard]] const std::optional<QString> &currentDictationID() const { return m_currentRow; }
    // Whether the current row (or, with no rows, the heading) shows the keyboard ring.
    [[nodiscard]] bool showsFocusRing() const;
    // The whole laid-out height of the column.
    [[nodiscard]] int contentHeight() const { return m_contentHeight; }

    // A page held back for the keyring is asked again once `auth` has the keyring answering again.
    void askAgainWhenKeyringAnswers(AuthViewModel &auth);

    // What a row's copy does, and what the cards tell the screen.
    void copyTranscript(const Dictation &dictation);
    void showCopyToast();
    void requestDeletion(const Dictation &dictation);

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
    bool viewportEvent(QEvent *event) override;

private:
    struct Item;
    enum class RowButton { none, copy, remove };
    struct RowHit {
        const Item *item;
        RowButton button;
    };

    void rebuild();
    void layOut();
    void updateScrollRange();
    void checkEndMarker();
    [[nodiscard]] int rowHeight(const Dictation &dictation, int width);
    [[nodiscard]] std::optional<RowHit> hitRow(QPoint viewportPoint) const;
    [[nodiscard]] const Item *rowItem(const QString &dictationID) const;
    [[nodiscard]] const Dictation &dictationOf(const Item &item) const;
    // The ids of the rows in list order.
    [[nodiscard]] QStringList rowIDs() const;
    // The first row standing in view, or the first row.
    [[nodiscard]] std::optional<QString> firstRowInView() const;
    void setCurrentRow(std::optional<QString> dictationID);
    void moveCurrentRow(int steps);
    void scrollToRow(const QString &dictationID);
    void setHover(std::optional<QString> rowID, RowButton button);
    void updateSpinner();
    // The notice's words for the failed page; whether it shows at all.
    [[nodiscard]] bool updateNotice();
    // What the failure notice advises: the keyring's own words when it held the page back.
    [[nodiscard]] QString failureAdvice() const;
    // Asks again for the page that failed.
    void tryAgain();
    void hideCopyToast();
    void presentConfirmation();
    void presentFailure();
    static void startTask(TaskHandle::Factory factory);

    void paintHeader(QPainter &painter, const Item &item, const SemanticColors &colors) const;
    void paintStatsLoadingPill(QPainter &painter, const Item &item, const SemanticColors &colors, qreal height) const;
    void paintSectionTitle(QPainter &painter, const Item &item, const SemanticColors &colors) const;
    void paintRow(QPainter &painter, const Item &item, const SemanticColors &colors) const;
    static void paintCardOutline(QPainter &painter, const Item &item, const SemanticColors &colors);
    void paintSpinnerRow(QPainter &painter, const QRectF &rect, const SemanticColors &colors) const;
    static void paintEmptyCard(QPainter &painter, const Item &item, const SemanticColors &colors);
    void paintToast(QPainter &painter, Appearance appearance, const SemanticColors &colors) const;

    DictationsListViewModel *m_viewModel;
    int m_trailingInset;
    int m_bottomInset;
    std::shared_ptr<MonotonicClock> m_clock;
    Spinner *m_spinner;
    ListNotice *m_notice;
    QVariantAnimation *m_toastPresence;

    QList<DictationDateSection> m_sections;
    std::vector<Item> m_items;
    int m_contentHeight = 0;
    // Measured heights by dictation id, valid for the text and width they were measured at.
    struct MeasuredRow {
        QString transcript;
        int width = 0;
        int height = 0;
    };
    QHash<QString, MeasuredRow> m_rowHeights;

    bool m_isShowingCopyToast = false;
    TaskHandle m_copyToastTask;
    std::map<QString, TaskHandle> m_copiedIconTasks;
    std::optional<Dictation> m_dictationPendingDeletion;
    QPointer<QMessageBox> m_confirmationAlert;
    QPointer<QMessageBox> m_failureAlert;

    std::optional<QString> m_hoveredRow;
    std::optional<QString> m_currentRow;
    bool m_keyboardWorksList = false;
    RowButton m_hoveredButton = RowButton::none;
    // Where the left button went down: a click needs press and release on the same target.
    std::optional<std::pair<QString, RowButton>> m_pressed;
    bool m_endMarkerInView = false;
    TaskHandle m_appearanceTask;
};

} // namespace kestrelune
