#pragma once

#include "ui/AssetColors.h"
#include "ui/EditorHostView.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace kestrelune {

// The text view of the plain text editor: every character styled alike in the text colour, the
// placeholder drawn while the text is empty. Tab moves the focus on.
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

// The text view's delegate: every edit is written back as typed.
class PlainTextEditorRepresentable::Coordinator : public EditorWrapperCoordinator<PlainTextEditorRepresentable> {
public:
    using EditorWrapperCoordinator::EditorWrapperCoordinator;

    // The only way the coordinator writes the text view.
    void applyText(const QString &text, PlainNSTextView &view, int location, int length, bool writeBinding);

    void textDidChange(EditorTextView &view) override;
};

// The multi-line field for unformatted text, a note's transcript: grows to the height of its text.
class PlainTextEditView : public EditorHostView {
    Q_OBJECT

public:
    explicit PlainTextEditView(QString text = {}, QString placeholder = {}, QWidget *parent = nullptr);

    [[nodiscard]] const QString &placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString &placeholder);
    [[nodiscard]] bool isEditable() const { return m_isEditable; }
    void setEditable(bool isEditable);
    [[nodiscard]] const ColorResource &foregroundColor() const { return m_foregroundColor; }
    void setForegroundColor(const ColorResource &color);

    [[nodiscard]] PlainNSTextView *textView() const { return m_textView; }

protected:
    void updateTextView() override;
    [[nodiscard]] int fittingHeight(int width) const override;

private:
    [[nodiscard]] PlainTextEditorRepresentable representable();

    QString m_placeholder;
    bool m_isEditable = true;
    ColorResource m_foregroundColor;
    PlainTextEditorRepresentable::Coordinator *m_coordinator = nullptr;
    PlainNSTextView *m_textView = nullptr;
};

} // namespace kestrelune
