#pragma once

#include "ui/AssetColors.h"
#include "ui/EditorHostView.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

// The text view of the bullet notes editor: its markers stay in the text but are never drawn, a dot
// stands for each item, and neither the caret nor a selection stops inside or in front of a marker.
// Backspace goes to the command handler first; Tab moves the focus on.
class BulletNotesNSTextView : public EditorTextView {
    Q_OBJECT

public:
    enum class Command { removeEmptyBulletLine };
    // True when it handled the command.
    using CommandHandler = std::function<bool(Command)>;

    explicit BulletNotesNSTextView(QWidget *parent = nullptr);

    [[nodiscard]] const QString &bullet() const { return m_bullet; }
    [[nodiscard]] double fontSize() const { return m_fontSize; }
    [[nodiscard]] const ColorResource &placeholderColor() const { return m_placeholderColor; }
    [[nodiscard]] const ColorResource &foregroundColor() const { return m_foregroundColor; }
    [[nodiscard]] double lineSpacing() const { return m_lineSpacing; }
    // Each restyles the shown text when its value changes, so text, dots and placeholder agree.
    void setBullet(const QString &bullet);
    void setFontSize(double fontSize);
    void setPlaceholderColor(const ColorResource &color);
    void setForegroundColor(const ColorResource &color);
    void setLineSpacing(double lineSpacing);

    void setCommandHandler(CommandHandler handler) { m_commandHandler = std::move(handler); }

    // The selection with its start moved behind a marker it stands in or in front of, and its end
    // moved in front of a marker it reaches into.
    [[nodiscard]] TextRange selectionOutsideMarkers(TextRange range) const;

    // The text's character and paragraph formats in the view's appearance.
    [[nodiscard]] QTextCharFormat textCharFormat() const;
    [[nodiscard]] QTextBlockFormat textBlockFormat() const;

protected:
    [[nodiscard]] TextRange adjustedSelection(TextRange range) const override;
    [[nodiscard]] bool isHiddenPosition(int position) const override;
    [[nodiscard]] StyledLine styledLineFor(QStringView content) const override;
    [[nodiscard]] QTextCharFormat baseCharFormat() const override;
    [[nodiscard]] QTextBlockFormat baseBlockFormat() const override;
    [[nodiscard]] std::optional<QTextCharFormat> typingAttributesFor(TextRange selection) const override;
    bool deleteBackward() override;
    [[nodiscard]] std::optional<int> bulletCharacterPosition(const QTextBlock &block) const override;
    [[nodiscard]] QColor bulletDotColor() const override;
    void drawPlaceholder(QPainter &painter) override;

private:
    QString m_bullet = QStringLiteral("•");
    double m_fontSize = 12;
    ColorResource m_placeholderColor;
    ColorResource m_foregroundColor;
    double m_lineSpacing = 0;
    CommandHandler m_commandHandler;
};

// The hosting wrapper's inputs, the public view's values with the colours resolved per appearance.
// Its coordinator keeps the binding and the text view in step: every user edit is normalised,
// restyled and written back; the binding rewrites the view only when its normalised form differs
// from what the view last showed.
struct BulletNotesEditorRepresentable {
    TextBinding text;
    QString placeholder;
    bool isEditable = true;
    ColorResource foregroundColor;
    QString bullet;
    double fontSize = 0;
    ColorResource placeholderColor;
    double minHeight = 0;
    std::optional<double> maxHeight;
    bool autoFocus = false;
    double verticalInset = 0;
    double lineSpacing = 0;

    class Coordinator;

    [[nodiscard]] std::unique_ptr<Coordinator> makeCoordinator() const;
    // The configured text view showing the normalised bound text, caret at its end; the binding is
    // written only when normalising changed it.
    [[nodiscard]] BulletNotesNSTextView *makeNSView(Coordinator &coordinator, QWidget *parent) const;
    void updateNSView(BulletNotesNSTextView &view, Coordinator &coordinator) const;
    // The height for the width: the content's, at least one line, `minHeight` and at most
    // `maxHeight`; the view shows its vertical scroller exactly when the content does not fit.
    std::optional<QSize> sizeThatFits(std::optional<int> proposedWidth, BulletNotesNSTextView &view) const;
    // The same height without touching the view, for layouts asking about widths it may never take.
    [[nodiscard]] std::optional<QSize> measuredSize(
        std::optional<int> proposedWidth, const BulletNotesNSTextView &view) const;
};

// The text view's delegate: `lastAppliedText` is the normalised text the view last showed.
class BulletNotesEditorRepresentable::Coordinator : public EditorWrapperCoordinator<BulletNotesEditorRepresentable> {
public:
    using EditorWrapperCoordinator::EditorWrapperCoordinator;

    // The only way the editor writes its text view; the text is normalised.
    void applyText(const QString &text, BulletNotesNSTextView &view, int location, int length, bool writeBinding);
    // The selection carried from a raw text into its normalised form.
    [[nodiscard]] TextRange mapSelection(const QString &raw, const QString &normalized, int location, int length) const;
    // Backspace with an empty selection; true when handled.
    bool handleDeleteBackward(BulletNotesNSTextView &view);

    bool shouldChangeText(EditorTextView &view, TextRange range, const QString &replacement) override;
    void textDidChange(EditorTextView &view) override;
};

// The multi-line field in which notes are typed as a bullet list, one item per line, of the meeting
// panel and of a note's Notes tab. Both a write from outside and the editor's own end up normalised.
class BulletNotesInputView : public EditorHostView {
    Q_OBJECT

public:
    // The public view's values apart from the text. Equal values may still differ in their colours,
    // which equality leaves out.
    struct Options {
        QString placeholder;
        bool isEditable = true;
        ColorResource foregroundColor = semanticColor(QStringLiteral("labelColor"), &SemanticColors::label);
        QString bullet = QStringLiteral("-");
        double fontSize = 13;
        ColorResource placeholderColor
            = semanticColor(QStringLiteral("secondaryLabelColor"), &SemanticColors::secondaryLabel);
        double minHeight = 0;
        std::optional<double> maxHeight;
        bool autoFocus = false;
        double verticalInset = 0;
        double lineSpacing = 0;

        bool operator==(const Options &other) const;
    };

    explicit BulletNotesInputView(const QString &text = {}, QWidget *parent = nullptr);
    BulletNotesInputView(QString text, Options options, QWidget *parent = nullptr);

    [[nodiscard]] const Options &options() const { return m_options; }
    void setOptions(const Options &options);

    [[nodiscard]] BulletNotesNSTextView *textView() const { return m_textView; }

    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void updateTextView() override;
    [[nodiscard]] int fittingHeight(int width) const override;
    void textContentSizeChanged() override;
    void hostResized() override;

private:
    [[nodiscard]] BulletNotesEditorRepresentable representable();
    void applySizeLimits();

    Options m_options;
    BulletNotesEditorRepresentable::Coordinator *m_coordinator = nullptr;
    BulletNotesNSTextView *m_textView = nullptr;
};

} // namespace kestrelune
