#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>

namespace kestrelune {

// Awaited on the main thread: resumes from its event queue behind every call already queued there,
// so audio that capture threads handed over earlier goes out before whatever follows the await.
struct QueuedResumption {
    // co_await calls these through the awaiter object: as statics they would be reported at every co_await.
    // NOLINTNEXTLINE(readability-convert-member-functions-to-static): see above
    [[nodiscard]] bool await_ready() const noexcept { return false; }
    // NOLINTNEXTLINE(readability-convert-member-functions-to-static): see above
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};

} // namespace kestrelune
