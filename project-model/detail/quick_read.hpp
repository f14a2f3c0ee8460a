#pragma once

// Reading JSON text without a parsed tree: the text is walked once and read straight into the records. Private to
// the project-model target: simdjson stays out of every public header.

#include <simdjson.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project-model/render_plan.hpp"
#include "project-model/transcript.hpp"

namespace tessary::model::detail {

// A reader that walks a text once, and the room made in it for texts.
struct WalkingParser {
    simdjson::ondemand::parser parser;
    std::size_t capacity = 0;
};
// Gives a lent parser back for the next text.
struct GiveBack {
    void operator()(WalkingParser* parser) const;
};
using LentParser = std::unique_ptr<WalkingParser, GiveBack>;

// A walking parser lent for one text, with room made for texts of `size` bytes (and some to spare) when it had
// less; none when that room cannot be had. Parsers are kept for the next text whichever thread reads it (at most
// two): a long project's parser holds tens of megabytes, which a thread of its own per reader (the store's, the
// one reading plans ahead, the window's) would fault in anew for its first text and keep.
LentParser lend_walking_parser(std::size_t size);

// A text copied once with the walking reader's padding after it, into memory kept from earlier texts (a long answer is
// tens of megabytes, which fresh pages would first have to be faulted in for), and given back for later texts when
// its last holder ends. A plan read from a part of it shares it, so an answer is copied once, not once more for its
// plan.
class PaddedText {
public:
    [[nodiscard]] static std::shared_ptr<const PaddedText> copy_of(std::string_view text);
    // The same for a NUL-terminated text, whose end is looked for and whose encoding is checked as it is copied, a
    // piece at a time while the piece is in the processor's caches: a long answer is passed over once, not once for
    // its length, once for the copy and once more for the check.
    [[nodiscard]] static std::shared_ptr<const PaddedText> copy_of_c_text(const char* text);

    PaddedText(std::string bytes, std::size_t length, bool utf8 = false)
        : m_bytes(std::move(bytes)), m_length(length), m_utf8(utf8) {}
    PaddedText(const PaddedText&) = delete;
    PaddedText& operator=(const PaddedText&) = delete;
    ~PaddedText();

    [[nodiscard]] std::string_view text() const { return {m_bytes.data(), m_length}; }
    // Whether the text is known to be UTF-8 (it was checked as it was copied); false also where it was not checked.
    [[nodiscard]] bool utf8() const { return m_utf8; }
    // Whether `part` lies within the text.
    [[nodiscard]] bool holds(std::string_view part) const {
        return part.data() >= m_bytes.data() && part.data() + part.size() <= m_bytes.data() + m_length;
    }
    // The bytes from `at`, a place within the text, to the end of the padding: what a reader of a part starting
    // there may read.
    [[nodiscard]] std::size_t readable_from(const char* at) const {
        return m_bytes.size() - static_cast<std::size_t>(at - m_bytes.data());
    }

private:
    std::string m_bytes;  // the text, then the padding
    std::size_t m_length = 0;
    bool m_utf8 = false;
};

// The plan that `text` (`length` bytes, in a buffer of `capacity` bytes, at least SIMDJSON_PADDING more) reads
// as, when it reads as one the way the record reader reads it (decode<RenderPlan>); none otherwise, also for
// some texts that reader does read, which it then reads itself. Members it does not know are skipped unchecked.
std::optional<RenderPlan> read_plan_quickly(const char* text, std::size_t length, std::size_t capacity);

// The transcripts that `text` (`length` bytes, in a buffer of `capacity` bytes, at least SIMDJSON_PADDING more), a
// list of them, reads as, when it reads as them the way the record reader reads them; none otherwise, also for some
// texts that reader does read. Members it does not know are skipped unchecked.
std::optional<std::vector<Transcript>> read_transcripts_quickly(const char* text, std::size_t length,
                                                                std::size_t capacity);

// Whether a plan member, by its key, is one of the parts the transcript shows.
constexpr bool is_transcript_part(std::string_view key) {
    return key == "elements" || key == "clips" || key == "captions";
}

// The same, read into `into` (value-initialised), calling `parts_read` once the transcript parts are read and before
// the rest is: the edit core writes them near the start. False where the plan is to be read by the record reader,
// also after `parts_read` was called; the transcript parts are then as that reader reads them, the rest of `into`
// is of no use.
bool read_plan_quickly(const char* text, std::size_t length, std::size_t capacity, RenderPlan& into,
                       const std::function<void()>& parts_read);

}  // namespace tessary::model::detail
