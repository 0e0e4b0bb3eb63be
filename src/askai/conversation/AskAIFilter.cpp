/*
 * Maps each filter to the raw string the service takes and back; the reverse lookup searches
 * allAskAIFilters with the forward mapping, so a filter missing from that list would never be
 * found.
 */
#include "askai/conversation/AskAIFilter.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

QList<AskAIFilter> allAskAIFilters()
{
    return { AskAIFilter::allNotes, AskAIFilter::days30, AskAIFilter::lastWeek, AskAIFilter::yesterday };
}

QString askAIFilterRawValue(AskAIFilter filter)
{
    switch (filter) {
    case AskAIFilter::allNotes:
        return u"all_time"_s;
    case AskAIFilter::days30:
        return u"last_30_days"_s;
    case AskAIFilter::lastWeek:
        return u"last_7_days"_s;
    case AskAIFilter::yesterday:
        return u"yesterday"_s;
    }
    return u"all_time"_s;
}

std::optional<AskAIFilter> askAIFilterFromRawValue(const QString &rawValue)
{
    for (const AskAIFilter filter : allAskAIFilters()) {
        // Matches exactly, case included: "last_7_days" gives lastWeek, "Yesterday" gives nothing.
        if (askAIFilterRawValue(filter) == rawValue) {
            return filter;
        }
    }
    return std::nullopt;
}

} // namespace kestrelune
