#pragma once

#include "platform/Error.h"
#include "platform/x11/FrontmostApplication.h"

#include <QString>

#include <optional>

namespace kestrelune {

// Why a dictated text could not be pasted.
class DictationPasteError : public Error {
public:
    enum class Kind {
        // No X11 display with XTEST: the keystroke cannot be sent (Wayland without XWayland access).
        keyboardAccessUnavailable,
    };

    explicit DictationPasteError(Kind kind)
        : m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString errorDescription() const override;

private:
    Kind m_kind;
};

// The paste of a finished dictation into the application that had the focus when it began. The
// dictation manager decides what and when; an implementation decides how (clipboard and keystroke).
class DictationTextPasting {
public:
    virtual ~DictationTextPasting() = default;

    // Main thread; returns at once, before the text has reached the target. Without a target the text
    // goes to whatever has the focus. Throws DictationPasteError when nothing can be pasted; the
    // clipboard is then as it was.
    virtual void paste(const QString &text, const std::optional<RunningApplication> &target) = 0;
};

} // namespace kestrelune
