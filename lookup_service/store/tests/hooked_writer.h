#pragma once

// A store writer that runs a hook before each batch reaches the real one (e.g. to fail as a full
// disk would).

#include "lookup_service/store/store.h"

#include <functional>
#include <string>
#include <utility>

class HookedWriter final : public lookup::StoreWriter
{
public:
    HookedWriter(lookup::StoreWriter& real, std::function<void(int batch)> hook)
        : m_real(real), m_hook(std::move(hook))
    {
    }
    lookup::BatchResult addSorted(lookup::SortedRows& rows) override
    {
        m_hook(m_batches++);
        return m_real.addSorted(rows);
    }
    std::int64_t beginSource(std::string name, std::string kind) override
    {
        return m_real.beginSource(std::move(name), std::move(kind));
    }
    void useSource(std::int64_t id) override { m_real.useSource(id); }
    void finishSource(std::int64_t rowsRead, std::int64_t rowsAdded) override
    {
        m_real.finishSource(rowsRead, rowsAdded);
    }
    std::int64_t markGone(lookup::SortedRows& rows) override { return m_real.markGone(rows); }

private:
    lookup::StoreWriter& m_real;
    std::function<void(int)> m_hook;
    int m_batches = 0;
};
