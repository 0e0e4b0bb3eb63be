#pragma once

#include "ui/AssetColors.h"
#include "ui/EditorTextView.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace kestrelune {

// The text view of the plain text editor: every character styled alike in the text colour, the
// placeholder drawn while the text is empty.
class PlainNSTextView : public EditorTextView {
    Q_OBJECT

public:
    explicit PlainNSTextView(QWidget *parent = nullptr);

    [[nodiscard]] const ColorResource &foregroundColor() const { return m_foregroundColor; }
    // Restyles the shown text when the colour changes, so old and newly typed text look alike.
    void setForegroundColor(const ColorResource &color);

    // The system font of 15 at regular weight in the colour, lines 1.18 times their height.
    [[nodiscard]] static TextAttributes textAttributes(const QColor &foregroundColor);

protected:
    [[nodiscard]] QTextCharFormat baseCharFormat() const override;
    [[nodiscard]] QTextBlockFormat baseBlockFormat() const override;
    [[nodiscard]] std::optional<QTextCharFormat> typingAttributesFor(TextRange selection) const override;

private:
    ColorResource m_foregroundColor;
};

// The hosting wrapper's inputs. Its coordinator writes every user edit back into the binding and
// rewrites the view only when the binding differs from what the view last showed.
struct PlainTextEditorRepresentable {
    TextBinding text;
    QString placeholder;
    bool isEditable = true;
    ColorResource foregroundColor;

    class Coordinator;

    [[nodiscard]] std::unique_ptr<Coordinator> makeCoordinator() const;
    // The configured text view showing the bound text, caret at the start; the binding is not written.
    [[nodiscard]] PlainNSTextView *makeNSView(Coordinator &coordinator, QWidget *parent) const;
    void updateNSView(PlainNSTextView &view, Coordinator &coordinator) const;
    // The width and the height of the text laid out at it, with the 8 above and below.
    [[nodiscard]] static std::optional<QSize> sizeThatFits(
        std::optional<int> proposedWidth, const PlainNSTextView &view);
};

// The text view's delegate: `parent` is the latest wrapper value; `lastAppliedText` the text the
// view last showed.
class PlainTextEditorRepresentable::Coordinator : public EditorTextDelegate {
public:
    explicit Coordinator(PlainTextEditorRepresentable parent)
        : parent(std::move(parent))
    {
    }

    // The only way the coordinator writes the text view.
    void applyText(const QString &text, PlainNSTextView &view, int location, int length, bool writeBinding);

    // Every edit the view allows is accepted.
    bool shouldChangeText(EditorTextView &view, TextRange range, const QString &replacement) override;
    void textDidChange(EditorTextView &view) override;

    PlainTextEditorRepresentable parent;
    bool isApplyingText = false;
    QString lastAppliedText;
};

// The multi-line field for unformatted text, a note's transcript: grows to the height of its text.
// The text is the binding: `setText` is a write from outside, `textEdited` reports each user edit.
class PlainTextEditView : public QWidget {
    Q_OBJECT

public:
    explicit PlainTextEditView(QString text = {}, QString placeholder = {}, QWidget *parent = nullptr);
    ~PlainTextEditView() override;

    [[nodiscard]] const QString &text() const { return m_text; }
    void setText(const QString &text);
    [[nodiscard]] const QString &placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString &placeholder);
    [[nodiscard]] bool isEditable() const { return m_isEditable; }
    void setEditable(bool isEditable);
    [[nodiscard]] const ColorResource &foregroundColor() const { return m_foregroundColor; }
    void setForegroundColor(const ColorResource &color);

    [[nodiscard]] PlainNSTextView *textView() const { return m_textView; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

Q_SIGNALS:
    void textEdited(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] PlainTextEditorRepresentable representable();
    void updateTextView();

    QString m_text;
    QString m_placeholder;
    bool m_isEditable = true;
    ColorResource m_foregroundColor;
    std::unique_ptr<PlainTextEditorRepresentable::Coordinator> m_coordinator;
    PlainNSTextView *m_textView = nullptr;
};

} // namespace kestrelune
