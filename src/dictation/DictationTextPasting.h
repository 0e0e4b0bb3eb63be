#pragma once

#include "platform/x11/FrontmostApplication.h"

#include <QString>

#include <optional>

namespace kestrelune {

// The paste of a finished dictation into the application that had the focus when it began. The
// dictation manager decides what and when; an implementation decides how (clipboard and keystroke).
class DictationTextPasting {
public:
    virtual ~DictationTextPasting() = default;

    // Main thread; returns at once. Without a target the text goes to whatever has the focus.
    virtual void paste(const QString &text, const std::optional<RunningApplication> &target) = 0;
};

} // namespace kestrelune
