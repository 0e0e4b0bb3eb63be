#pragma once

#include "ui/AssetColors.h"
#include "ui/Binding.h"
#include "ui/EditorHostView.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class OverlayScrollerScrollView;

// The look of the composer: font, line height, insets and the number of lines it grows to.
struct AskAIComposerStyle {
    double fontSize = 16;
    QFont::Weight fontWeight = QFont::Normal;
    double lineHeightMultiple = 1.18;
    // Used above and below the text.
    double topInset = 0;
    // Used left and right of the text.
    double horizontalInset = 0;
    double maxVisibleLines = 6;
    double minVisibleLines = 1;

    // The chat screen's style, built once and shared.
    [[nodiscard]] static const AskAIComposerStyle &defaultStyle();

    [[nodiscard]] QFont font() const;
    // The height of one line of the font, times the line height multiple.
    [[nodiscard]] double lineHeight() const;
    [[nodiscard]] int minimumHeight() const;
    [[nodiscard]] int maximumHeight() const;

    bool operator==(const AskAIComposerStyle &) const = default;
};

// The composer's text view: uniform text in the style's font and colour, its own placeholder, Return
// without Shift submitting, Tab moving on and focus changes reported.
class AskAIComposerNSTextView : public EditorTextView {
    Q_OBJECT

public:
    explicit AskAIComposerNSTextView(QWidget *parent = nullptr);

    [[nodiscard]] const AskAIComposerStyle &style() const { return m_style; }
    void setStyle(const AskAIComposerStyle &style);
    [[nodiscard]] const ColorResource &foregroundColor() const { return m_foregroundColor; }
    void setForegroundColor(const ColorResource &color);

    // Run on Return or Enter without Shift; without it those keys do nothing.
    std::function<void()> onSubmit;
    std::function<void(bool)> onFocusChange;
    // Mirrors the owner's focus flag as last given.
    bool shouldBecomeFirstResponder = false;
    // Set once the view asked for the focus on first being shown.
    bool didRequestInitialFocus = false;

    // The style's font, colour and line height, left aligned and wrapped at words.
    [[nodiscard]] static TextAttributes composerTextAttributes(
        const QColor &foregroundColor, const AskAIComposerStyle &style);

    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    [[nodiscard]] QTextCharFormat baseCharFormat() const override;
    [[nodiscard]] QTextBlockFormat baseBlockFormat() const override;
    [[nodiscard]] std::optional<QTextCharFormat> typingAttributesFor(TextRange selection) const override;
    void didChangeText() override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    AskAIComposerStyle m_style;
    ColorResource m_foregroundColor;
};

// The hosting wrapper's inputs, in the order the composer takes them.
struct AskAIComposerNativeTextEditorRepresentable {
    TextBinding text;
    QString placeholder;
    ColorResource foregroundColor;
    bool isEditable = true;
    Binding<bool> isFocused;
    AskAIComposerStyle style;
    std::function<void()> onSubmit;

    class Coordinator;

    [[nodiscard]] std::unique_ptr<Coordinator> makeCoordinator() const;
    // A scroll view without scrollers shown whose document view is the configured text view showing
    // the bound text, caret at the end; the binding is not written.
    [[nodiscard]] OverlayScrollerScrollView *makeNSView(Coordinator &coordinator, QWidget *parent) const;
    void updateNSView(OverlayScrollerScrollView &scrollView, Coordinator &coordinator) const;
    // The width offered (else the scroll view's, else its parent's) and the text's height there, kept
    // between the style's line limits; shows the scroller exactly when the text is taller. None
    // without a text view or a usable width.
    [[nodiscard]] static std::optional<QSize> sizeThatFits(
        std::optional<int> proposedWidth, OverlayScrollerScrollView &scrollView);
};

class AskAIComposerNativeTextEditorRepresentable::Coordinator
    : public EditorWrapperCoordinator<AskAIComposerNativeTextEditorRepresentable> {
public:
    using EditorWrapperCoordinator::EditorWrapperCoordinator;

    // The only way the coordinator writes the text view; the selection is clamped into the text.
    void applyText(const QString &text, AskAIComposerNSTextView &view, int location, int length, bool writeBinding);

    void textDidChange(EditorTextView &view) override;
};

// The field in which a question for Ask AI is typed: grows with its text between the style's line
// limits and scrolls beyond them. The focus flag is a binding too: `setFocused` writes it from
// outside, `focusedChanged` reports the user's changes.
class AskAIComposerNativeTextView : public EditorHostView {
    Q_OBJECT

public:
    explicit AskAIComposerNativeTextView(QWidget *parent = nullptr);

    [[nodiscard]] const QString &placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString &placeholder);
    [[nodiscard]] const ColorResource &foregroundColor() const { return m_foregroundColor; }
    void setForegroundColor(const ColorResource &color);
    [[nodiscard]] bool isEditable() const { return m_isEditable; }
    void setEditable(bool isEditable);
    [[nodiscard]] bool isFocused() const { return m_isFocused; }
    // True asks for the keyboard focus; false never takes it away.
    void setFocused(bool isFocused);
    [[nodiscard]] const AskAIComposerStyle &style() const { return m_style; }
    void setStyle(const AskAIComposerStyle &style);
    void setOnSubmit(std::function<void()> onSubmit);

    [[nodiscard]] AskAIComposerNSTextView *textView() const { return m_textView; }
    [[nodiscard]] OverlayScrollerScrollView *scrollView() const { return m_scrollView; }

    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void focusedChanged(bool isFocused);

protected:
    void updateTextView() override;
    [[nodiscard]] int fittingHeight(int width) const override;
    [[nodiscard]] int idealWidth() const override;
    void textContentSizeChanged() override;
    void hostResized() override;

private:
    [[nodiscard]] AskAIComposerNativeTextEditorRepresentable representable();
    void layOutText();

    QString m_placeholder;
    ColorResource m_foregroundColor;
    bool m_isEditable = true;
    bool m_isFocused = false;
    AskAIComposerStyle m_style;
    std::function<void()> m_onSubmit;
    AskAIComposerNativeTextEditorRepresentable::Coordinator *m_coordinator = nullptr;
    OverlayScrollerScrollView *m_scrollView = nullptr;
    AskAIComposerNSTextView *m_textView = nullptr;
};

} // namespace kestrelune
