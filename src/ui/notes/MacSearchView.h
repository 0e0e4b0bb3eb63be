#pragma once

#include "model/Recording.h"
#include "notes/MacProcessedSearchResult.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kestrelune {

class MacSearchViewModel;
class OverlayScrollerScrollView;
class RecordingsDBRepository;
class RecordingsRepository;
class Spinner;

// The single-line field of the search header; its keyboard focus drives the header's focus look.
class MacSearchTextInput : public QWidget {
    Q_OBJECT

public:
    explicit MacSearchTextInput(QWidget *parent = nullptr);

    [[nodiscard]] QLineEdit *field() const { return m_field; }

Q_SIGNALS:
    void focusChanged(bool focused);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_field;
};

// The capsule at the top of the search screen: magnifier, field and, once something is typed, the
// clear and "Ask AI" buttons.
class MacSearchHeader : public QWidget {
    Q_OBJECT

public:
    static constexpr int headerWidth = 500;
    static constexpr int headerHeight = 36;
    // Room for the focus ring outside the capsule.
    static constexpr int ringMargin = 2;

    MacSearchHeader(std::function<void()> onClear, std::function<void()> onAskAI, QWidget *parent = nullptr);

    [[nodiscard]] MacSearchTextInput *input() const { return m_input; }
    [[nodiscard]] QAbstractButton *clearButton() const { return m_clearButton; }
    [[nodiscard]] QAbstractButton *askAIButton() const { return m_askAIButton; }
    [[nodiscard]] bool isFocused() const { return m_isFocused; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void updateButtons();

    MacSearchTextInput *m_input;
    QAbstractButton *m_clearButton;
    QAbstractButton *m_askAIButton;
    bool m_isFocused = false;
};

// One result: the highlighted title, up to three lines of highlighted snippet and the date it was
// recorded, on a rounded fill while the pointer is over it and inside the focus ring while the keyboard
// has brought the focus to it.
class MacSearchResultRow : public QAbstractButton {
    Q_OBJECT

public:
    explicit MacSearchResultRow(MacProcessedSearchResult result, QWidget *parent = nullptr);

    [[nodiscard]] const MacProcessedSearchResult &result() const { return m_result; }
    [[nodiscard]] bool isHovering() const { return m_isHovering; }
    [[nodiscard]] bool showsFocusRing() const { return hasFocus() && m_focusFromKeyboard; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

    // "Today · 9:05 PM", "Yesterday · 9:05 PM" or "May 1 · 9:05 AM" in the local time zone; nothing
    // when the recording date is absent or not an internet date-time (with or without fractions).
    [[nodiscard]] static std::optional<QString> dateLine(
        const std::optional<QString> &recordedAt, const QDateTime &now, const QLocale &locale = QLocale());

    // The styled text as far as it fits in `maxLines` lines of the width; text that had to be cut ends
    // in "…" on its last line.
    [[nodiscard]] static SearchStyledText fittedText(
        SearchStyledText styled, const QFont &font, qreal width, int maxLines);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // What the row shows at one width: title and snippet as far as they fit, and the height it takes.
    struct Measurement {
        int width = -1;
        SearchStyledText title;
        SearchStyledText snippet;
        int height = 0;
    };

    // Shaping the text is what a row costs, and a layout pass asks for the same widths many times:
    // each width is measured once, for the layout and the paint alike.
    [[nodiscard]] const Measurement &measured(int width) const;

    // The text laid out in the colours it was last painted in, for the repaints that follow (the pointer
    // passing, a scroll bar fading in over the row).
    struct Painted {
        int width = -1;
        QColor label;
        QColor secondaryLabel;
        QTextLayout title;
        QTextLayout snippet;
        qreal titleHeight = 0;
        qreal snippetHeight = 0;
    };

    MacProcessedSearchResult m_result;
    std::optional<QString> m_dateLine;
    bool m_isHovering = false;
    bool m_focusFromKeyboard = false;
    // The width the column lays the row out at and the one of its size hint.
    mutable std::array<Measurement, 2> m_measurements;
    mutable std::size_t m_nextMeasurement = 0;
    std::unique_ptr<Painted> m_painted;
};

// The search destination of the main window: the header on top and, below it, a centred column of
// results that grows by a page whenever it is scrolled to its end. The results are one Tab stop after
// the header's controls, on the result the keyboard last worked (the first of new results); Down in the
// field goes to the first result, Up and Down go from result to result, Up from the first back to the
// field, and Return or Space opens the focused one. A result that leaves or joins above the first one
// in view leaves the ones the user reads where they stand.
class MacSearchView : public QWidget {
    Q_OBJECT

public:
    static constexpr int columnWidth = 642;

    // Without repositories those of the shared container.
    MacSearchView(std::function<void(const Recording &)> onSelect, std::function<void(const QString &)> onAskAI,
        std::shared_ptr<RecordingsDBRepository> recordingsDBRepository = nullptr,
        std::shared_ptr<RecordingsRepository> recordingsRepository = nullptr, QWidget *parent = nullptr);
    ~MacSearchView() override;

    [[nodiscard]] MacSearchViewModel &viewModel() const { return *m_viewModel; }
    [[nodiscard]] MacSearchHeader *header() const { return m_header; }
    // Every row of the results, the ones still waiting for their place in the column included.
    [[nodiscard]] QList<MacSearchResultRow *> rows() const { return m_rows; }
    [[nodiscard]] bool showsProgress() const;
    [[nodiscard]] QLabel *noResultsLabel() const { return m_noResults; }
    // The keyboard in the field, as when the screen comes in: its text stays, the caret where it was.
    void focusField();

protected:
    void paintEvent(QPaintEvent *event) override;
    void customEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showResults();
    // Puts the waiting rows into the column, in order: synchronously those that reach into the area in
    // view (and at least `atLeast` rows), the rest a slice per event-loop turn, so a new screen of results
    // costs the rows it shows.
    void placeRows(bool inViewOnly, qsizetype atLeast = 0);
    // The results of the rows that reach into view, top first, each with the height of the rows above it.
    [[nodiscard]] QList<std::pair<QString, int>> resultsInView() const;
    // The height of the rows above the row of the result with this id, when there is one.
    [[nodiscard]] std::optional<int> heightAbove(const QString &id) const;
    void focusRow(qsizetype index, Qt::FocusReason reason);
    // The row Tab stops at; the other rows take the focus from the arrow keys and the pointer only.
    void makeTabStop(MacSearchResultRow *row);
    void updateResultsArea();
    void loadMoreAtEnd();

    std::function<void(const Recording &)> m_onSelect;
    std::function<void(const QString &)> m_onAskAI;
    MacSearchViewModel *m_viewModel;
    MacSearchHeader *m_header;
    OverlayScrollerScrollView *m_scroll;
    QWidget *m_column;
    QVBoxLayout *m_rowsLayout;
    QWidget *m_progress;
    Spinner *m_spinner;
    QLabel *m_noResults;
    QList<MacSearchResultRow *> m_rows;
    // The query the rows show the results of.
    QString m_rowsQuery;
    QPointer<MacSearchResultRow> m_tabStop;
    // The first rows, which are in the column; the others are hidden until placed.
    qsizetype m_placedRows = 0;
    QTimer m_placing;
};

} // namespace kestrelune
