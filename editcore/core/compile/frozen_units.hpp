#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editcore/core/compile/render_plan.hpp"

namespace tessary::compile {

// One clip's compiled units packed into a few blocks, for a session that keeps what its next edit reuses while
// it waits for that edit. Held as records, a clip's words and transcript elements cost about a kilobyte a word
// (each record with its own texts); packed, every text is held once per clip and the rest as small numbers, a
// tenth of that. Unpacking gives units equal to those packed, without compiling anything again.
class FrozenUnits {
public:
    [[nodiscard]] static FrozenUnits freeze(const UnitRecords& units);

    // The units as they were frozen.
    [[nodiscard]] UnitRecords thaw() const;

    // Calls `visit` with each word, or each element, in order, equal to those thaw() makes: read in place into one
    // record that each call after the first reuses, so that reading them makes no records of the clip.
    void each_word(const std::function<void(const ProjectedWord&)>& visit) const;
    void each_element(const std::function<void(const TranscriptElement&)>& visit) const;

    [[nodiscard]] const std::vector<RenderSpan>& spans() const { return m_spans; }
    [[nodiscard]] time::MediaTime origin() const { return m_origin; }
    [[nodiscard]] std::size_t word_count() const { return m_word_count; }
    [[nodiscard]] std::size_t element_count() const { return m_element_count; }

    // The bytes the frozen form holds apart from its spans' records.
    [[nodiscard]] std::size_t packed_bytes() const { return m_records.capacity() + m_texts.capacity(); }

private:
    std::vector<RenderSpan> m_spans;  // few per clip: kept as they are
    time::MediaTime m_origin;
    std::uint32_t m_word_count = 0;
    std::uint32_t m_element_count = 0;
    // Every distinct text of the words and elements once, each as its length then its bytes (both as in
    // `m_records`); the records name them by their number, in order of first use.
    std::string m_texts;
    std::uint32_t m_text_count = 0;
    // The words, then the elements, field by field in declaration order.
    std::string m_records;
    // Where the elements start in `m_records`, and the last time of each run of times there.
    std::uint32_t m_elements_at = 0;
    time::MediaTime m_elements_after[3];
};

}  // namespace tessary::compile
