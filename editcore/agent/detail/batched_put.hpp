#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessary::agent::detail {

// Hands the many short pieces of a long printed list (millions of calls or messages) to `put` in runs of
// about 64 KiB: a call through `put` costs far more than copying a short piece. A piece as long as a run
// goes to `put` as it is. `finish` hands over what is left; without it that is lost.
class BatchedPut {
public:
    explicit BatchedPut(const std::function<void(std::string_view)>& put) : m_put(put) {}
    BatchedPut(const BatchedPut&) = delete;
    BatchedPut& operator=(const BatchedPut&) = delete;

    void operator()(std::string_view piece) {
        if (piece.size() > kRun - m_run.size()) {
            flush();
            if (piece.size() >= kRun) {
                m_put(piece);
                return;
            }
        }
        if (m_run.capacity() < kRun) m_run.reserve(kRun);
        m_run.append(piece);
    }
    void finish() { flush(); }

private:
    static constexpr std::size_t kRun = std::size_t{64} << 10;

    void flush() {
        if (m_run.empty()) return;
        m_put(m_run);
        m_run.clear();
    }

    const std::function<void(std::string_view)>& m_put;
    std::string m_run;
};

}  // namespace tessary::agent::detail
