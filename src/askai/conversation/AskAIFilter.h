#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kestrelune {

// The notes a question covers. `allNotes` is the default.
enum class AskAIFilter { allNotes, days30, lastWeek, yesterday };

// Every range in declaration order.
[[nodiscard]] QList<AskAIFilter> allAskAIFilters();

// The value sent to the service: "all_time", "last_30_days", "last_7_days", "yesterday".
[[nodiscard]] QString askAIFilterRawValue(AskAIFilter filter);
[[nodiscard]] std::optional<AskAIFilter> askAIFilterFromRawValue(const QString &rawValue);

} // namespace kestrelune
