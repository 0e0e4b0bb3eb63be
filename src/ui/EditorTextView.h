#pragma once

#include "ui/EditorText.h"
#include "ui/SemanticColors.h"

#include <QFont>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QTextEdit>

#include <functional>
#include <optional>
#include <utility>

class QTextBlock;
class QTextCursor;

namespace kestrelune {

class EditorTextView;

// A two-way text binding between an editor and its owner.
struct TextBinding {
    std::function<QString()> get;
    std::function<void(const QString &)> set;
};

// What keeps an editor's text and its owner's binding in step: asked before the user's typing or
// pasting replaces a range, told after every change the user made once the document holds it.
class EditorTextDelegate {
public:
    virtual ~EditorTextDelegate() = default;
    // False refuses the change; the delegate may then have changed the text itself.
    virtual bool shouldChangeText(EditorTextView &view, TextRange range, const QString &replacement) = 0;
    virtual void textDidChange(EditorTextView &view) = 0;
};

// The editing base of the native editors: a text edit that keeps its text with "\n" line breaks,
// applies styled text line by line (only the lines that changed), keeps its own undo history of
// whole texts and selections (so undo and redo alternate indefinitely and every undo goes through
// the same restyling as an edit), passes selections through a hook that keeps them out of hidden
// markup, moves the caret over hidden characters, copies and pastes plain text only, draws its own
// placeholder and bullet dots, and reports the height of its content. It has no scrolling of its
// own: its owner gives it the height of the content. Main thread only.
class EditorTextView : public QTextEdit {
    Q_OBJECT

public:
    // The text and selection an undo or redo step restores.
    struct UndoState {
        QString text;
        TextRange selection;
    };

    explicit EditorTextView(QWidget *parent = nullptr);

    void setDelegate(EditorTextDelegate *delegate) { m_delegate = delegate; }

    // The text the document holds, each line break as "\n".
    [[nodiscard]] const QString &text() const { return m_text; }
    [[nodiscard]] TextRange selectedRange() const;
    // The selection after the adjustment hook, unless select-all is forcing the whole text.
    void setSelectedRange(TextRange range);
    // Selects the whole text, hidden markup included.
    void selectAllText();

    [[nodiscard]] const QString &placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString &placeholder);
    void setPlaceholderFont(const QFont &font);

    // False shows the text read-only, still selectable with the mouse and the keyboard.
    void setEditable(bool editable);

    // Spaces above and below the text (height) and left and right of it (width).
    void setTextContainerInset(QSizeF inset);
    [[nodiscard]] QSizeF textContainerInset() const { return m_inset; }

    // Makes the document hold the text (line breaks as "\n") styled line by line, rewriting only the
    // lines that changed since the last application (or all after a change of appearance), and sets
    // the selection clamped into the text. The delegate is not told.
    void applyText(const QString &text, TextRange selection);

    // Undo history: a state registered before a change; undo restores the latest one and keeps the
    // current text for redo. A new registration clears the redo steps.
    void registerUndo(UndoState state);
    [[nodiscard]] bool canUndo() const { return !m_undoStack.isEmpty(); }
    [[nodiscard]] bool canRedo() const { return !m_redoStack.isEmpty(); }
    void undoEdit();
    void redoEdit();
    // Replaces the text and selection as one undoable step and then tells the delegate, as an edit.
    void replaceTextWithUndo(const QString &text, TextRange selection);

    // The size for an offered width (else the view's, else its parent's): that width and the height
    // of the text laid out at it with the insets. None without a usable width.
    [[nodiscard]] std::optional<QSize> sizeThatFits(std::optional<int> proposedWidth) const;

Q_SIGNALS:
    // The height the content needs may have changed.
    void contentSizeChanged();

protected:
    // The selection moved out of hidden markup; the base keeps it.
    [[nodiscard]] virtual TextRange adjustedSelection(TextRange range) const { return range; }
    // Whether the character at the position is drawn invisibly; the base hides by attributes.
    [[nodiscard]] virtual bool isHiddenPosition(int position) const;
    // The styling of one line's content; the base gives the content in the base formats.
    [[nodiscard]] virtual StyledLine styledLineFor(QStringView content) const;
    // The formats of an empty line, of line breaks and of a text with no styling of its own.
    [[nodiscard]] virtual QTextCharFormat baseCharFormat() const;
    [[nodiscard]] virtual QTextBlockFormat baseBlockFormat() const;
    // The formats newly typed text takes at the selection; none leaves the current ones.
    [[nodiscard]] virtual std::optional<QTextCharFormat> typingAttributesFor(TextRange selection) const;
    // Backspace with an empty selection; true when handled.
    virtual bool deleteBackward() { return false; }
    // The position of the bullet character of the block, for blocks that show a dot.
    [[nodiscard]] virtual std::optional<int> bulletCharacterPosition(const QTextBlock &block) const;
    // The colour of a dot outside the selection.
    [[nodiscard]] virtual QColor bulletDotColor() const;
    // Drawn over the text while it is empty: the placeholder in the secondary label colour.
    virtual void drawPlaceholder(QPainter &painter);
    // After every change of the text: tells the delegate and repaints.
    virtual void didChangeText();

    // The character at the position has a clear colour and a font smaller than 1.
    [[nodiscard]] bool isHiddenByAttributes(int position) const;
    void moveRightOverHiddenText();
    void moveLeftOverHiddenText();
    [[nodiscard]] Appearance appearance() const;
    // Styles every line again, after a change of what the styling is made from.
    void restyle();
    [[nodiscard]] const QFont &placeholderFont() const { return m_placeholderFont; }
    [[nodiscard]] QPointF contentOffset() const;

    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    [[nodiscard]] QMimeData *createMimeDataFromSelection() const override;
    [[nodiscard]] bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void documentContentsChange(int position, int removed, int added);
    void cursorMoved();
    void finishEvent();
    void flushPendingEdit();
    void adjustMovedSelection();
    void updateSelectionColors();
    void restore(const UndoState &state);
    // Inserts what the user typed or pasted, when the delegate lets it.
    void insertUserText(const QString &text);
    // Whether the block already shows the styling, which then needs no rewriting.
    [[nodiscard]] bool hasStyle(const QTextBlock &block, const StyledLine &styled) const;
    void applyStyle(QTextCursor &cursor, const QTextBlock &block, const StyledLine &styled) const;
    void drawBulletDots(QPainter &painter, const QRect &area);
    [[nodiscard]] QString documentText() const;

    EditorTextDelegate *m_delegate = nullptr;
    QString m_text;
    QString m_placeholder;
    QFont m_placeholderFont;
    QSizeF m_inset;
    Appearance m_styledAppearance = Appearance::light;
    bool m_isApplying = false;
    bool m_isAdjusting = false;
    bool m_isForcingFullSelection = false;
    int m_eventDepth = 0;
    bool m_pendingEdit = false;
    bool m_selectionMoved = false;
    // The part of the document the user's changes since the last flush touched: from a position to
    // a distance before the document's end, which changes behind it do not move.
    std::optional<std::pair<int, int>> m_dirty;
    int m_changeCount = 0;
    TextRange m_lastChange;
    int m_lastChangeAdded = 0;
    TextRange m_selectionBeforeEdit;
    // Where the current run of typing ends; typing that continues it joins its undo step.
    std::optional<int> m_typingRunEnd;
    QList<UndoState> m_undoStack;
    QList<UndoState> m_redoStack;
};

} // namespace kestrelune
