#pragma once

// A few threads for the database reads, each with a store reader of its own.

#include "lookup_service/store/store.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lookup {

using ReaderFactory = std::function<std::unique_ptr<StoreReader>()>;

class WorkerJob
{
public:
    virtual ~WorkerJob() = default;
    // Runs on a worker with its reader; while the thread has none (the factory failed), a reader
    // whose calls throw StoreError with the factory's message.
    virtual void work(StoreReader& reader) noexcept = 0;
};

class WorkerPool final
{
public:
    // Each thread asks factory for its reader when it starts, and again before a job while it has
    // none.
    WorkerPool(int threads, ReaderFactory factory);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::shared_ptr<WorkerJob> job);
    // Lets running jobs finish, drops queued ones, joins the threads. Idempotent.
    void stop();

private:
    void loop() noexcept;

    ReaderFactory m_factory;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<WorkerJob>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace lookup
