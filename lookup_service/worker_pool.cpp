/*
 * Runs posted jobs on a fixed set of threads that share one queue, guarded by m_mutex and woken
 * through m_wake. Each thread makes its own StoreReader from the factory and hands it, possibly
 * null, to every job it runs. Stopping refuses new posts, discards queued jobs and joins all
 * threads; the destructor does the same.
 */
#include "lookup_service/worker_pool.h"

#include <algorithm>

namespace lookup {
namespace {

std::unique_ptr<StoreReader> tryMakeReader(const ReaderFactory& factory) noexcept
{
    try {
        return factory ? factory() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

WorkerPool::WorkerPool(int threads, ReaderFactory factory) : m_factory(std::move(factory))
{
    const int count = std::max(threads, 1);
    m_threads.reserve(std::size_t(count));
    try {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { loop(); });
    } catch (...) {
        stop();
        throw;
    }
}

WorkerPool::~WorkerPool()
{
    stop();
}

void WorkerPool::post(std::shared_ptr<WorkerJob> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void WorkerPool::stop()
{
    std::deque<std::shared_ptr<WorkerJob>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_jobs);
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

void WorkerPool::loop() noexcept
{
    std::unique_ptr<StoreReader> reader = tryMakeReader(m_factory);
    for (;;) {
        std::shared_ptr<WorkerJob> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // A reader that could not be made is tried again before each job.
        if (!reader)
            reader = tryMakeReader(m_factory);
        job->work(reader.get());
    }
}

} // namespace lookup
