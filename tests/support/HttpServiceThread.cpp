/*
 * Work reaches the fake through calls queued to a context object on the service's thread, while
 * the caller blocks until each has run. The thread starts before the fake is made on it, and stops
 * only after the fake is destroyed there.
 */
#include "support/HttpServiceThread.h"

#include <exception>

namespace kestrelune::test {

HttpServiceThread::HttpServiceThread(const std::function<void(FakeHttpService &)> &setUp, quint16 port)
    : m_context(std::make_unique<QObject>())
{
    m_thread.start();
    m_context->moveToThread(&m_thread);
    try {
        onServiceThread([this, &setUp, port] {
            m_service = std::make_unique<FakeHttpService>(nullptr, port);
            m_baseUrl = m_service->baseUrl();
            setUp(*m_service);
        });
    } catch (...) {
        // A constructor that throws gets no destructor call, so the fake must go and the thread
        // must end here first.
        onServiceThread([this] { m_service.reset(); });
        m_thread.quit();
        m_thread.wait();
        throw;
    }
}

HttpServiceThread::~HttpServiceThread()
{
    onServiceThread([this] { m_service.reset(); });
    m_thread.quit();
    m_thread.wait();
}

void HttpServiceThread::run(const std::function<void(FakeHttpService &)> &work) const
{
    onServiceThread([this, &work] { work(*m_service); });
}

int HttpServiceThread::openConnectionCount() const
{
    int count = 0;
    run([&count](FakeHttpService &service) { count = service.openConnectionCount(); });
    return count;
}

void HttpServiceThread::onServiceThread(const std::function<void()> &work) const
{
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        m_context.get(),
        [&work, &failure] {
            // An exception must not escape into the thread's event loop, so it is carried back to
            // the blocked caller.
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace kestrelune::test
