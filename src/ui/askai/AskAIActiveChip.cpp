/*
 * Translates between the choices of a question and the chips that show them. askAIActiveChips
 * reads the bindings and makes a chip for each choice that is not at its default, and
 * removeAskAIChip writes that default back. The toggles write to the same bindings and keep web
 * search and deep think from staying on together. No state is held here apart from the chip values
 * themselves.
 */
#include "ui/askai/AskAIActiveChip.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

QString askAIFilterTitle(AskAIFilter filter)
{
    switch (filter) {
    case AskAIFilter::allNotes:
        return u"All notes"_s;
    case AskAIFilter::days30:
        return u"Last 30 days"_s;
    case AskAIFilter::lastWeek:
        return u"Last week"_s;
    case AskAIFilter::yesterday:
        return u"Yesterday"_s;
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new range lacks a title.
    return {};
}

QString AskAIActiveChip::id() const
{
    switch (m_kind) {
    case Kind::webSearch:
        return u"web-search"_s;
    case Kind::deepThink:
        return u"deep-think"_s;
    case Kind::filter:
        break;
    }
    // The raw value makes the id differ from range to range, so changing the range gives a chip
    // with another id.
    return u"filter-"_s + askAIFilterRawValue(m_range);
}

QString AskAIActiveChip::title() const
{
    switch (m_kind) {
    case Kind::webSearch:
        return u"Web Search"_s;
    case Kind::deepThink:
        return u"Deep Think"_s;
    case Kind::filter:
        break;
    }
    return askAIFilterTitle(m_range);
}

QString AskAIActiveChip::iconName() const
{
    switch (m_kind) {
    case Kind::webSearch:
        return u"globe"_s;
    case Kind::deepThink:
        return u"lightbulb.max.fill"_s;
    case Kind::filter:
        break;
    }
    return u"calendar"_s;
}

// With web search on, deep think off and the range at yesterday, the list holds the web search
// chip and then the yesterday chip. With everything at its default it is empty.
QList<AskAIActiveChip> askAIActiveChips(const AskAIChoiceBindings &choices)
{
    QList<AskAIActiveChip> chips;
    if (choices.worldlyKnowledge.get()) {
        chips.append(AskAIActiveChip::webSearch());
    }
    if (choices.deepThink.get()) {
        chips.append(AskAIActiveChip::deepThink());
    }
    const AskAIFilter range = choices.selectedFilter.get();
    if (range != AskAIFilter::allNotes) {
        chips.append(AskAIActiveChip::filter(range));
    }
    return chips;
}

void removeAskAIChip(const AskAIActiveChip &chip, const AskAIChoiceBindings &choices)
{
    switch (chip.kind()) {
    case AskAIActiveChip::Kind::webSearch:
        choices.worldlyKnowledge.set(false);
        break;
    case AskAIActiveChip::Kind::deepThink:
        choices.deepThink.set(false);
        break;
    case AskAIActiveChip::Kind::filter:
        // The chip's own range is not compared with the selected one, so an older filter chip also
        // resets the range.
        choices.selectedFilter.set(AskAIFilter::allNotes);
        break;
    }
}

// Starting with deep think on and web search off, one call leaves web search alone on, and a
// second call leaves both off: deep think is not restored.
void toggleAskAIWebSearch(const AskAIChoiceBindings &choices)
{
    if (choices.worldlyKnowledge.get()) {
        choices.worldlyKnowledge.set(false);
        return;
    }
    choices.worldlyKnowledge.set(true);
    choices.deepThink.set(false);
}

void toggleAskAIDeepThink(const AskAIChoiceBindings &choices)
{
    if (choices.deepThink.get()) {
        choices.deepThink.set(false);
        return;
    }
    choices.deepThink.set(true);
    choices.worldlyKnowledge.set(false);
}

} // namespace kestrelune
