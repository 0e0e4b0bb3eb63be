#include "foundation/EventStream.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace kestrelune {

Subscription::Subscription(std::function<void()> unsubscribe)
    : m_unsubscribe(std::move(unsubscribe))
{
}

Subscription::Subscription(Subscription &&other) noexcept
    : m_unsubscribe(std::exchange(other.m_unsubscribe, {}))
{
}

Subscription &Subscription::operator=(Subscription &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_unsubscribe = std::exchange(other.m_unsubscribe, {});
    }
    return *this;
}

Subscription::~Subscription()
{
    cancel();
}

void Subscription::cancel()
{
    if (const auto unsubscribe = std::exchange(m_unsubscribe, {})) {
        unsubscribe();
    }
}

namespace detail {

bool isMainThread()
{
    const auto *application = QCoreApplication::instance();
    return application == nullptr || QThread::currentThread() == application->thread();
}

void postToMainThread(std::function<void()> call)
{
    auto *application = QCoreApplication::instance();
    if (application == nullptr) {
        call();
        return;
    }
    QMetaObject::invokeMethod(application, std::move(call), Qt::QueuedConnection);
}

} // namespace detail

} // namespace kestrelune
