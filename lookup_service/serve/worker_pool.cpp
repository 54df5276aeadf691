/*
 * Runs store reads on a fixed set of threads, each holding its own StoreReader made by the
 * factory. post() queues a job under the mutex and wakes one thread, and loop() takes jobs in
 * arrival order and hands each one the thread's reader. While the factory fails, a thread keeps an
 * UnavailableReader and asks the factory again before each job. stop(), also run by the
 * destructor, marks the pool stopping, drops what is queued and joins every thread. A
 * RequestClient sets a thread-local client address for its lifetime.
 */
#include "lookup_service/serve/worker_pool.h"
#include "lookup_service/serve/server_options.h"

#include <algorithm>

namespace lookup {
namespace {

// Stands in while the factory fails, so that what needs no store is still answered.
class UnavailableReader final : public StoreReader
{
public:
    explicit UnavailableReader(std::string why) : m_why(std::move(why)) {}
    ListingPage page(std::uint32_t, std::int64_t) override { throw StoreError(m_why); }
    StoreSummary summary() override { throw StoreError(m_why); }
    std::optional<std::uint32_t> busiestAddress() override { throw StoreError(m_why); }
    // This is the only call that answers without throwing, and it answers with no value.
    std::optional<std::uint64_t> generation() override { return std::nullopt; }
    std::vector<std::uint32_t> addresses(std::uint32_t, std::size_t) override
    {
        throw StoreError(m_why);
    }

private:
    std::string m_why;
};

struct ThreadReader
{
    std::unique_ptr<StoreReader> reader;
    bool available = false; // false: the stand-in, asked again before the next job
};

ThreadReader makeReader(const ReaderFactory& factory) noexcept
{
    std::string why = "The name database cannot be opened.";
    try {
        if (std::unique_ptr<StoreReader> reader = factory ? factory() : nullptr)
            return {std::move(reader), true};
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
    }
    try {
        return {std::make_unique<UnavailableReader>(why), false};
    } catch (...) {
        return {};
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
        // Joins the threads already started before rethrowing, because destroying a vector that
        // still holds joinable threads calls std::terminate.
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
        // Queued jobs move out under the lock and are destroyed only when this function returns,
        // after the joins and with the mutex released.
        dropped.swap(m_jobs);
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

void WorkerPool::loop() noexcept
{
    ThreadReader mine = makeReader(m_factory);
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
        if (!mine.available)
            mine = makeReader(m_factory);
        if (mine.reader)
            job->work(*mine.reader);
    }
}

namespace {
thread_local std::uint32_t t_requestClient = 0;
} // namespace

std::uint32_t requestClient()
{
    return t_requestClient;
}

RequestClient::RequestClient(std::uint32_t address)
{
    t_requestClient = address;
}

RequestClient::~RequestClient()
{
    t_requestClient = 0;
}

} // namespace lookup
