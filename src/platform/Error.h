#pragma once

#include <QString>

#include <exception>
#include <memory>

namespace kestrelune {

// The base of every component's error type, so that one function can tell any caught failure in
// the user's words. errorDescription() is that text; what() gives the same text in UTF-8.
class Error : public std::exception {
public:
    Error(const Error &) noexcept = default;
    Error &operator=(const Error &) noexcept = default;
    ~Error() override = default;

    [[nodiscard]] virtual QString errorDescription() const = 0;
    [[nodiscard]] const char *what() const noexcept final;

protected:
    Error();

private:
    struct WhatText;
    // Made on the first call of what(): the description needs the finished derived object. The copies
    // that throwing and rethrowing make share it; they describe the same failure.
    std::shared_ptr<WhatText> m_what;
};

// The user-facing text of a caught failure: errorDescription() for the project's errors, the
// exception's own text for any other. Callable from any thread.
[[nodiscard]] QString describeError(const std::exception &error);
// As above; empty for a null pointer, "Unknown error" for what is not a std::exception.
[[nodiscard]] QString describeError(const std::exception_ptr &error);

} // namespace kestrelune
