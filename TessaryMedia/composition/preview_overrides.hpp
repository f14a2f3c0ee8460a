#pragma once

#include "project-model/transform.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tessary::media {

// The live placements of one frame: transforms by picture-layer id or text overlay id, and one for all captions
// (only its x, y and scale are used).
struct PreviewSnapshot {
    std::map<std::string, model::Transform> transforms;
    std::optional<model::Transform> caption;
    friend bool operator==(const PreviewSnapshot&, const PreviewSnapshot&) = default;
};

// Live placement changes made in the paused preview before they become an edit; shared by a composition and
// every instruction of its preview copy. Writers hold the lock only to store one entry, the compositor only to
// copy the snapshot once per frame.
class PreviewOverrides {
public:
    [[nodiscard]] PreviewSnapshot snapshot() const {
        std::scoped_lock lock(m_mutex);
        return m_value;
    }
    void setTransform(const std::string& id, std::optional<model::Transform> transform) {
        std::scoped_lock lock(m_mutex);
        if (transform)
            m_value.transforms.insert_or_assign(id, std::move(*transform));
        else
            m_value.transforms.erase(id);
    }
    void setCaption(model::Transform transform) {
        std::scoped_lock lock(m_mutex);
        m_value.caption = std::move(transform);
    }
    void clear() {
        std::scoped_lock lock(m_mutex);
        m_value = PreviewSnapshot{};
    }

private:
    mutable std::mutex m_mutex;  // guards m_value
    PreviewSnapshot m_value;
};

// Whatever a reader gate guards: a reader that can say whether it is reading and be cancelled.
class GatedReader {
public:
    virtual ~GatedReader() = default;
    [[nodiscard]] virtual bool isReading() const = 0;
    virtual void cancelReading() = 0;
};

// Makes cancelling a reader safe while other threads are inside its reading calls: a stop during reads is
// deferred to the end of the last read, no read begins after a stop, and the reader is cancelled at most once.
// The decision is taken under the lock; the reader is asked and cancelled after releasing it.
class ReaderGate {
public:
    explicit ReaderGate(GatedReader& reader) : m_reader(reader) {}

    // Before each reading call; false after a stop: the caller treats the read as cancelled.
    [[nodiscard]] bool beginRead() {
        std::scoped_lock lock(m_mutex);
        if (m_stopping) return false;
        ++m_reads;
        return true;
    }
    // After each reading call that beginRead admitted, whatever it returned.
    void endRead() {
        {
            std::scoped_lock lock(m_mutex);
            --m_reads;
            if (!m_stopping || m_reads != 0 || m_cancelled) return;
            m_cancelled = true;
        }
        cancelIfReading();
    }
    // From any thread, any number of times.
    void stop() {
        {
            std::scoped_lock lock(m_mutex);
            m_stopping = true;
            if (m_reads != 0 || m_cancelled) return;
            m_cancelled = true;
        }
        cancelIfReading();
    }

private:
    void cancelIfReading() {
        if (m_reader.isReading()) m_reader.cancelReading();
    }

    GatedReader& m_reader;
    std::mutex m_mutex;  // guards the three below
    int m_reads = 0;
    bool m_stopping = false;
    bool m_cancelled = false;
};

}  // namespace tessary::media
