#pragma once

#include "ui/AssetColors.h"

#include <QHash>
#include <QTextBrowser>
#include <QUrl>

#include <functional>
#include <optional>

namespace kestrelune {

// The text view that shows rendered markdown: read-only, selectable, transparent, without a frame
// and without scrolling of its own (the wheel goes to whatever scrolls around it). Links are the
// text view's: a click reports anchorClicked, the view itself never navigates.
class SelectableBubbleTextView : public QTextBrowser {
    Q_OBJECT

public:
    explicit SelectableBubbleTextView(QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
};

// A markdown text shown as styled, selectable, read-only text that sizes itself to the text: as wide
// as its longest line when that fits, never wider than the width offered, exactly as tall as the
// laid-out text (height for width). A clicked link opens through the opener. Main thread only.
class MacMarkdownTextView : public QWidget {
    Q_OBJECT

public:
    using URLOpener = std::function<bool(const QUrl &)>;

    static constexpr double baseFontSize = 13;
    static constexpr int minimumNaturalWidth = 12;

    // Renders the text at once. Without an opener links open in the default browser or mail program.
    MacMarkdownTextView(
        const QString &text, const ColorResource &textColor, URLOpener opener = {}, QWidget *parent = nullptr);

    // The colour callers show their text in: the label role of the appearance.
    [[nodiscard]] static ColorResource labelColor();

    // A new value. Another text than the one last rendered is rendered again in the value's colour;
    // the same text leaves the view unchanged, whatever the colour.
    void setValue(const QString &text, const ColorResource &textColor);

    [[nodiscard]] const std::optional<QString> &lastText() const { return m_lastText; }
    // The width of the last rendering's longest line, at least the minimum natural width.
    [[nodiscard]] int cachedNaturalWidth() const { return m_cachedNaturalWidth; }
    [[nodiscard]] SelectableBubbleTextView *textView() const { return m_textView; }

    // The size for an offered width, or for none: the natural width capped by the offer, and the
    // height of the text laid out at that width.
    [[nodiscard]] QSize sizeForProposal(std::optional<int> proposedWidth) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void configureBubbleTextView();
    void renderIntoTextView(const QString &text, const ColorResource &textColor);
    [[nodiscard]] int heightAt(int width) const;

    SelectableBubbleTextView *m_textView;
    URLOpener m_opener;
    std::optional<QString> m_lastText;
    int m_cachedNaturalWidth = minimumNaturalWidth;
    // The colour and appearance of the last rendering: the text follows a change of appearance.
    ColorResource m_renderedColor;
    Appearance m_renderedAppearance = Appearance::light;
    mutable QHash<int, int> m_heights;
};

} // namespace kestrelune
