#pragma once

#include "platform/sqlite/SqliteConnection.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace kestrelune {

// The one connection that writes the database file, owned by a worker thread that runs units of work
// one at a time in the order they were queued, and beside it, once opened, a read-only connection of
// its own for reads that must not wait for the writes (SQLite's write-ahead log lets it read while a
// write is under way). Callers await a unit from their own thread (which must run an event loop);
// errors thrown inside a unit reach the awaiting caller unchanged.
class DatabaseQueue {
public:
    // Opens the file on the worker; an SQLite failure is thrown here and no worker stays behind.
    explicit DatabaseQueue(const QString &path, SqliteAccess access = SqliteAccess::readWrite);
    // Runs the units still queued, then closes the connection.
    ~DatabaseQueue();
    DatabaseQueue(const DatabaseQueue &) = delete;
    DatabaseQueue &operator=(const DatabaseQueue &) = delete;

    // Whether the connection can only read (see `SqliteConnection::isReadOnly`); fixed once opened.
    [[nodiscard]] bool isReadOnly() const { return m_readOnly; }

    template <typename Result> QCoro::Task<Result> read(std::function<Result(SqliteConnection &)> work)
    {
        return awaitResult(submit<Result>(
            [work = std::move(work)](SqliteConnection &connection) { return connection.inReadTransaction(work); }));
    }

    // From now on reads beside are queued here until every unit queued so far has run, and then go to the
    // reading connection (opened then, once), so they see at least what those units stored. On a
    // read-only queue they are always queued here.
    void openReaderBeside();

    // Read on the reading connection: not held up by the writes queued here, and seeing what the writes
    // that have ended stored.
    template <typename Result> QCoro::Task<Result> readBeside(std::function<Result(SqliteConnection &)> work)
    {
        const std::shared_ptr<DatabaseQueue> reader = m_reader.load();
        return reader ? reader->read<Result>(std::move(work)) : read<Result>(std::move(work));
    }

    template <typename Result> QCoro::Task<Result> write(std::function<Result(SqliteConnection &)> work)
    {
        return awaitResult(submit<Result>(
            [work = std::move(work)](SqliteConnection &connection) { return connection.inWriteTransaction(work); }));
    }

    // Blocks the calling thread until the unit has run; the unit manages its own transactions.
    template <typename Result> Result runAndWait(std::function<Result(SqliteConnection &)> work)
    {
        QFuture<Result> future = submit<Result>(std::move(work));
        future.waitForFinished();
        if constexpr (!std::is_void_v<Result>) {
            return future.result();
        }
    }

private:
    template <typename Result> QFuture<Result> submit(std::function<Result(SqliteConnection &)> work)
    {
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        enqueue([promise, work = std::move(work)](SqliteConnection &connection) {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work(connection);
                } else {
                    promise->addResult(work(connection));
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    template <typename Result> static QCoro::Task<Result> awaitResult(QFuture<Result> future)
    {
        if constexpr (std::is_void_v<Result>) {
            co_await future;
        } else {
            co_return co_await future;
        }
    }

    void enqueue(std::function<void(SqliteConnection &)> unit);
    void runWorker(const QString &path, SqliteAccess access, std::promise<void> &opened);

    QString m_path;
    std::atomic<std::shared_ptr<DatabaseQueue>> m_reader;
    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    std::deque<std::function<void(SqliteConnection &)>> m_units;
    bool m_stopping = false;
    // Written by the worker before the constructor returns.
    bool m_readOnly = false;
    std::thread m_worker;
};

} // namespace kestrelune
