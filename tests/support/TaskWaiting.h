#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace kestrelune::test {

// Runs the task to its end in a nested event loop and gives its result, rethrowing its failure.
// QCoro's own waitFor never returns from a task that throws, which would hang a failing test.
template <typename T> T waitForTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    const auto running = runner();
    if (!done) {
        loop.exec();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// The exception a task ends with, or nothing when it succeeds or ends with another type.
template <typename Error, typename T> std::optional<Error> failureOf(QCoro::Task<T> task)
{
    try {
        waitForTask(std::move(task));
    } catch (const Error &error) {
        return error;
    } catch (const std::exception &other) {
        qWarning("the task failed with another error: %s", other.what());
    }
    return std::nullopt;
}

} // namespace kestrelune::test
