#include "platform/sqlite/DatabaseQueue.h"

#include "platform/sqlite/SqliteError.h"

namespace kestrelune {

DatabaseQueue::DatabaseQueue(const QString &path, SqliteAccess access)
    : m_path(path)
{
    std::promise<void> opened;
    std::future<void> openResult = opened.get_future();
    // The worker owns the promise, so reporting the open never touches this constructor's frame.
    m_worker
        = std::thread([this, path, access, opened = std::move(opened)]() mutable { runWorker(path, access, opened); });
    try {
        openResult.get();
    } catch (...) {
        m_worker.join();
        throw;
    }
}

DatabaseQueue::~DatabaseQueue()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wakeUp.notify_one();
    m_worker.join();
}

void DatabaseQueue::openReaderBeside()
{
    if (m_readOnly) {
        return;
    }
    std::shared_ptr<DatabaseQueue> reader = m_reader.exchange(nullptr);
    enqueue([this, reader = std::move(reader)](SqliteConnection &) mutable {
        if (!reader) {
            try {
                reader = std::make_shared<DatabaseQueue>(m_path, SqliteAccess::readOnly);
            } catch (const SqliteError &) {
                // Reads beside then go to the writing connection, after the writes queued before them.
                return;
            }
        }
        m_reader.store(std::move(reader));
    });
}

void DatabaseQueue::enqueue(std::function<void(SqliteConnection &)> unit)
{
    {
        const std::lock_guard lock(m_mutex);
        m_units.push_back(std::move(unit));
    }
    m_wakeUp.notify_one();
}

void DatabaseQueue::runWorker(const QString &path, SqliteAccess access, std::promise<void> &opened)
{
    std::unique_ptr<SqliteConnection> connection;
    try {
        connection = std::make_unique<SqliteConnection>(path, access);
    } catch (...) {
        opened.set_exception(std::current_exception());
        return;
    }
    m_readOnly = connection->isReadOnly();
    opened.set_value();

    while (true) {
        std::function<void(SqliteConnection &)> unit;
        {
            std::unique_lock lock(m_mutex);
            m_wakeUp.wait(lock, [this] { return m_stopping || !m_units.empty(); });
            if (m_units.empty()) {
                break;
            }
            unit = std::move(m_units.front());
            m_units.pop_front();
        }
        unit(*connection);
    }
    // Closed before the writing connection, which as the file's last connection puts what the
    // write-ahead log holds into the file and removes the log.
    m_reader.store(nullptr);
}

} // namespace kestrelune
