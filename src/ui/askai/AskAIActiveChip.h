#pragma once

#include "askai/conversation/AskAIFilter.h"
#include "ui/Binding.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrelune {

// The title the user sees for a range: "All notes", "Last 30 days", "Last week", "Yesterday".
[[nodiscard]] QString askAIFilterTitle(AskAIFilter filter);

// The three choices a question carries besides its text, as bindings into the chat's view model.
struct AskAIChoiceBindings {
    Binding<AskAIFilter> selectedFilter;
    Binding<bool> worldlyKnowledge;
    Binding<bool> deepThink;
};

// One choice that differs from its default, shown as a removable chip under the composer.
class AskAIActiveChip {
public:
    enum class Kind { filter, webSearch, deepThink };

    [[nodiscard]] static AskAIActiveChip filter(AskAIFilter range) { return { Kind::filter, range }; }
    [[nodiscard]] static AskAIActiveChip webSearch() { return { Kind::webSearch, AskAIFilter::allNotes }; }
    [[nodiscard]] static AskAIActiveChip deepThink() { return { Kind::deepThink, AskAIFilter::allNotes }; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The range of a filter chip.
    [[nodiscard]] AskAIFilter range() const { return m_range; }
    // "web-search", "deep-think", or "filter-" and the range's raw value.
    [[nodiscard]] QString id() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString iconName() const;

    bool operator==(const AskAIActiveChip &) const = default;

private:
    AskAIActiveChip(Kind kind, AskAIFilter range)
        : m_kind(kind)
        , m_range(range)
    {
    }

    Kind m_kind;
    AskAIFilter m_range;
};

// Web search when on, deep think when on, then the range unless it is all notes; in that order.
[[nodiscard]] QList<AskAIActiveChip> askAIActiveChips(const AskAIChoiceBindings &choices);

// Resets the choice the chip stands for: a mode off, the range back to all notes.
void removeAskAIChip(const AskAIActiveChip &chip, const AskAIChoiceBindings &choices);

// The two modes exclude each other: turning one on turns the other off; turning one off leaves the
// other alone.
void toggleAskAIWebSearch(const AskAIChoiceBindings &choices);
void toggleAskAIDeepThink(const AskAIChoiceBindings &choices);

} // namespace kestrelune
