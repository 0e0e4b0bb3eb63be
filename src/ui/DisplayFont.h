#pragma once

#include <QFont>

namespace kestrelune {

// The display face for titles: "InstrumentSerif-Regular" when the process has it (the font registrar
// adds it at start-up), otherwise the system's serif design in regular weight, so a title never shows
// a missing-font placeholder. The size is in device-independent pixels, the unit every screen lays
// out in; any thread, never fails, logs nothing.
[[nodiscard]] QFont instrumentSerifFont(double size);

// The desktop's interface font at a size in device-independent pixels (rounded to whole pixels) and
// a weight, never italic. Any thread.
[[nodiscard]] QFont systemFont(double size, QFont::Weight weight = QFont::Normal);

} // namespace kestrelune
