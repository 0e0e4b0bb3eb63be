#pragma once

#include "ui/EditorHostView.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

// The text view of the markdown editor: binds the formatting keys, keeps selections out of the
// hidden markup, moves the caret over it, removes a bullet's marker on Backspace and draws a dot for
// every bullet item. Tab and Shift+Tab indent and outdent a bullet; where that changes nothing, and on
// every other line, they move the focus on and type no tab.
class MarkownNSTextView : public EditorTextView {
    Q_OBJECT

public:
    enum class Command { toggleBold = 0, toggleHeading = 1, toggleBullet = 2, indentBullet = 3, outdentBullet = 4 };
    using CommandHandler = std::function<void(Command)>;

    explicit MarkownNSTextView(QWidget *parent = nullptr);

    void setCommandHandler(CommandHandler handler) { m_commandHandler = std::move(handler); }

    // The selection with both ends moved out of bullet and heading markers: a start inside or at the
    // start of a marker goes to its end, an end inside a marker to its start.
    [[nodiscard]] TextRange adjustedSelection(TextRange range) const override;
    // Hidden by its attributes, or inside a bullet marker.
    [[nodiscard]] bool isHiddenPosition(int position) const override;

public Q_SLOTS:
    // The standard bold action, as from a menu.
    void toggleBoldface();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    [[nodiscard]] StyledLine styledLineFor(QStringView content) const override;
    [[nodiscard]] QTextCharFormat baseCharFormat() const override;
    [[nodiscard]] QTextBlockFormat baseBlockFormat() const override;
    [[nodiscard]] std::optional<QTextCharFormat> typingAttributesFor(TextRange selection) const override;
    bool deleteBackward() override;
    [[nodiscard]] std::optional<int> bulletCharacterPosition(const QTextBlock &block) const override;

private:
    [[nodiscard]] static std::optional<Command> commandForKey(const QKeyEvent &event);
    // Indents or outdents the bullet at the caret for Tab or Shift+Tab; true when that changed it.
    bool movesBulletByTab(const QKeyEvent &event);
    void send(Command command);

    CommandHandler m_commandHandler;
};

// The hosting wrapper's inputs: the bound markdown text and the placeholder. Its coordinator keeps
// the binding and the text view in step: every user edit is normalised, restyled and written back;
// the binding rewrites the view only when it differs from what the view last showed.
struct MarkownEditorRepresentable {
    TextBinding text;
    QString placeholder;

    class Coordinator;

    [[nodiscard]] std::unique_ptr<Coordinator> makeCoordinator() const;
    // The configured text view showing the normalised bound text, caret at the start; the binding is
    // not written.
    [[nodiscard]] MarkownNSTextView *makeNSView(Coordinator &coordinator, QWidget *parent) const;
    void updateNSView(MarkownNSTextView &view, Coordinator &coordinator) const;
    [[nodiscard]] static std::optional<QSize> sizeThatFits(
        std::optional<int> proposedWidth, const MarkownNSTextView &view);
};

// The text view's delegate: `lastAppliedText` is the normalised text the view last showed.
class MarkownEditorRepresentable::Coordinator : public EditorWrapperCoordinator<MarkownEditorRepresentable> {
public:
    using EditorWrapperCoordinator::EditorWrapperCoordinator;

    bool shouldChangeText(EditorTextView &view, TextRange range, const QString &replacement) override;
    void textDidChange(EditorTextView &view) override;
    void handleCommand(MarkownNSTextView::Command command, MarkownNSTextView &view);
    void applyNormalizedText(const QString &text, EditorTextView &view, TextRange selection, bool writeBack);
};

// The live-styled markdown editor of a note's summary. The text is the binding: `setText` is a write
// from outside (shown normalised, kept as given), `textEdited` reports each write of the editor
// itself (always normalised). It grows to the height of its content and has no scrolling of its own.
class MarkownEditView : public EditorHostView {
    Q_OBJECT

public:
    explicit MarkownEditView(QString text = {}, QString placeholder = {}, QWidget *parent = nullptr);

    [[nodiscard]] const QString &placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString &placeholder);

    [[nodiscard]] MarkownNSTextView *textView() const { return m_textView; }

protected:
    void updateTextView() override;
    [[nodiscard]] int fittingHeight(int width) const override;

private:
    [[nodiscard]] MarkownEditorRepresentable representable();

    QString m_placeholder;
    MarkownEditorRepresentable::Coordinator *m_coordinator = nullptr;
    MarkownNSTextView *m_textView = nullptr;
};

} // namespace kestrelune
