#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project-model/snapshot.hpp"

namespace tessary::app {

// The words that start a caption after an earlier caption of their clip, by element id: true where a caption break
// put the start there, false where the caption before it simply ended. Made once for each snapshot, keeping the
// snapshot whose ids it holds.
class CueStarts {
    struct Start {
        std::size_t hash = 0;  // of the id
        std::string_view id;
        bool byBreak = false;
        friend bool operator==(const Start&, const Start&) = default;
        static bool before(const Start& a, const Start& b);
    };

public:
    CueStarts() = default;
    explicit CueStarts(std::shared_ptr<const model::Snapshot> snapshot);

    // Made element by element, as the snapshot's plan lists them, beside another pass over them.
    class Builder {
    public:
        explicit Builder(std::shared_ptr<const model::Snapshot> snapshot);
        void add(const model::TranscriptElement& element);
        [[nodiscard]] CueStarts finish() &&;

    private:
        friend class CueStarts;
        using Break = std::pair<std::string_view, std::string_view>;  // transcript, atom
        std::shared_ptr<const model::Snapshot> m_snapshot;
        std::vector<Start> m_starts;                   // in plan order
        std::vector<const model::CaptionCue*> m_cues;  // by start
        std::vector<Break> m_breaks;                   // sorted
        std::size_t m_cue = 0;
        const std::string* m_previousSegment = nullptr;
        std::optional<std::size_t> m_previousCue;
    };

    // Whether the element starts such a caption, and by a break; none when it starts none.
    [[nodiscard]] std::optional<bool> find(std::string_view id) const;
    [[nodiscard]] bool empty() const { return m_starts.empty(); }
    [[nodiscard]] std::size_t size() const { return m_starts.size(); }
    [[nodiscard]] const std::shared_ptr<const model::Snapshot>& snapshot() const { return m_snapshot; }

    // Equal when the same ids start captions the same way, whichever snapshot holds them.
    friend bool operator==(const CueStarts& a, const CueStarts& b) { return a.m_starts == b.m_starts; }

private:
    std::shared_ptr<const model::Snapshot> m_snapshot;
    std::vector<Start> m_starts;  // by hash, then id; one entry an id
};

}  // namespace tessary::app
