#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/compile/render_plan.hpp"

namespace tessary::compile {

// One clip's compiled units packed into a few blocks, for a session that keeps what its next edit reuses while
// it waits for that edit. Held as records, a clip's words and transcript elements cost about a kilobyte a word
// (each record with its own texts); packed, every text is held once per clip and the rest as small numbers, a
// tenth of that. Unpacking gives units equal to those packed, without compiling anything again.
// A word's or element's fields as a frozen clip holds them: each text by its number among the clip's texts
// (each_text), times as they are. An element's own fields are set for elements only.
struct FrozenFields {
    std::uint32_t id = 0;
    std::uint32_t occurrence_id = 0;
    std::uint32_t segment_id = 0;
    std::uint32_t transcript_id = 0;
    std::vector<std::uint32_t> atom_ids;
    std::uint32_t text = 0;
    std::uint8_t kind = 0;  // a word's timeline::AtomKind, an element's ElementKind
    time::TimeRange source;
    time::TimeRange timeline;
    bool partial = false;
    std::optional<std::uint32_t> cut_id;
    std::optional<time::TimeRange> pause_bounds;
    std::uint32_t sentence_id = 0;
};

// One text of a frozen clip as the clip holds it: its bytes, or for a derived id its word and the 32 bytes of its
// digest. Views into the clip's frozen form.
struct FrozenText {
    std::string_view bytes;   // the whole text, or a derived id's word
    std::string_view digest;  // empty unless a derived id
    // The text's length written out.
    [[nodiscard]] std::size_t size() const {
        return digest.empty() ? bytes.size() : bytes.size() + 1 + 2 * digest.size();
    }
    // Writes a derived id out at `at` ("word-" and the digest's lowercase hex digits); returns its end.
    char* put_derived_id(char* at) const;
};

class FrozenUnits {
public:
    [[nodiscard]] static FrozenUnits freeze(const UnitRecords& units);

    // The units as they were frozen.
    [[nodiscard]] UnitRecords thaw() const;

    // Calls `visit` with each word, or each element, in order, equal to those thaw() makes: read in place into one
    // record that each call after the first reuses, so that reading them makes no records of the clip.
    void each_word(const std::function<void(const ProjectedWord&)>& visit) const;
    void each_element(const std::function<void(const TranscriptElement&)>& visit) const;

    // The same without making records: the clip's texts, in the order of their numbers (into `texts`, emptied
    // first), and each word's or element's fields naming them, read in place into one FrozenFields.
    void list_texts(std::vector<FrozenText>& texts) const;
    void each_word_fields(const std::function<void(const FrozenFields&)>& visit) const;
    void each_element_fields(const std::function<void(const FrozenFields&)>& visit) const;

    [[nodiscard]] const std::vector<RenderSpan>& spans() const { return m_spans; }
    [[nodiscard]] time::MediaTime origin() const { return m_origin; }
    [[nodiscard]] std::size_t word_count() const { return m_word_count; }
    [[nodiscard]] std::size_t element_count() const { return m_element_count; }

    // Freezing is a function of the units alone, so units are equal exactly when their frozen forms are.
    friend bool operator==(const FrozenUnits&, const FrozenUnits&) = default;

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
