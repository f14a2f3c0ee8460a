#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tessary::platform {

// Large buffers given back for later work (parsers, texts of tens of megabytes): memory fresh from the system
// costs far more to fault in than reusing pages already resident. At most `Most` are kept, the roomiest as
// `room` measures them, and `take` gives the roomiest. Any thread; a buffer not kept is freed after the lock is
// let go.
template <class T, std::size_t Most = 2> class BufferShelf {
public:
    using Room = std::size_t (*)(const T&);
    explicit BufferShelf(Room room) : m_room(room) {}

    [[nodiscard]] std::optional<T> take() {
        std::scoped_lock lock(m_mutex);
        if (m_kept.empty()) return std::nullopt;
        std::optional<T> item(std::move(m_kept.back()));
        m_kept.pop_back();
        return item;
    }

    // `item` ends holding whatever is not kept, and goes with this call's end, outside the lock.
    void put(T item) {
        std::scoped_lock lock(m_mutex);
        if (m_kept.size() < Most)
            m_kept.push_back(std::move(item));
        else if (m_room(m_kept.front()) < m_room(item))
            std::swap(m_kept.front(), item);
        else
            return;
        std::ranges::sort(m_kept, {}, m_room);
    }

private:
    Room m_room;
    std::mutex m_mutex;  // guards m_kept
    std::vector<T> m_kept;
};

}  // namespace tessary::platform
