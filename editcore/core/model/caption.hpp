#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/model/compact_list.hpp"
#include "editcore/core/model/id_list.hpp"

namespace tessary::timeline {

// The caption style of the whole project.
struct CaptionSettings {
    bool enabled = true;
    double font_size = 64;  // output video pixels
    double x = 0.5;         // position as fractions of the frame
    double y = 0.82;
    double max_width = 0.84;  // wrap width as a fraction of the output width

    friend bool operator==(const CaptionSettings&, const CaptionSettings&) = default;
};

// The most caption breaks a project may hold.
inline constexpr std::size_t kMaxCaptionBreaks = 100'000;

// A caption break as a project's list hands it out: views valid while the list is unchanged.
struct CaptionBreakView {
    std::string_view transcript_id;
    std::string_view atom_id;

    friend bool operator==(const CaptionBreakView&, const CaptionBreakView&) = default;
};

// A caption starts at this word atom.
struct CaptionBreak {
    std::string transcript_id;
    std::string atom_id;

    operator CaptionBreakView() const { return {transcript_id, atom_id}; }  // NOLINT(google-explicit-constructor)
    friend bool operator==(const CaptionBreak&, const CaptionBreak&) = default;
};

// A caption override as a project's list hands it out; the key is a view valid while the list is unchanged.
struct CaptionOverrideView {
    std::string_view key;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<bool> hidden;

    friend bool operator==(const CaptionOverrideView&, const CaptionOverrideView&) = default;
};

// A per-caption change of position or visibility, keyed by the compiled caption cue's id.
struct CaptionOverride {
    std::string key;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<bool> hidden;

    operator CaptionOverrideView() const { return {key, x, y, hidden}; }  // NOLINT(google-explicit-constructor)
    friend bool operator==(const CaptionOverride&, const CaptionOverride&) = default;
};

// The caption breaks of a project, held compactly: the two ids of every break in one buffer each. A request
// may name millions of breaks in a few bytes each; as records of two strings each would take 64 bytes.
class CaptionBreaks : public IndexedRange<CaptionBreaks> {
public:
    using value_type = CaptionBreakView;

    CaptionBreaks() = default;
    CaptionBreaks(std::initializer_list<CaptionBreakView> breaks);

    [[nodiscard]] std::size_t size() const { return m_atom_ids.size(); }
    // The break at `index` (< size()). Const: a view changes nothing in the list.
    [[nodiscard]] const CaptionBreakView operator[](std::size_t index) const {
        return {m_transcript_ids[index], m_atom_ids[index]};
    }

    // Makes room for `count` more breaks.
    void reserve(std::size_t count);
    void push_back(CaptionBreakView caption_break);
    void clear() { *this = {}; }

    friend bool operator==(const CaptionBreaks&, const CaptionBreaks&) = default;

private:
    IdList m_transcript_ids;
    IdList m_atom_ids;
};

// The caption overrides of a project, held compactly: keys in one buffer, which of the three settings each
// override gives in a byte, and its coordinates in one array. Any override is at least a key in a request;
// as a record of its own each would take 72 bytes. Lists compare equal exactly when every override does.
class CaptionOverrides : public IndexedRange<CaptionOverrides> {
public:
    using value_type = CaptionOverrideView;

    CaptionOverrides() = default;
    CaptionOverrides(std::initializer_list<CaptionOverrideView> overrides);

    [[nodiscard]] std::size_t size() const { return m_keys.size(); }
    // The override at `index` (< size()). Const: a view changes nothing in the list.
    [[nodiscard]] const CaptionOverrideView operator[](std::size_t index) const;

    // Makes room for `count` more overrides whose keys take `key_bytes` bytes in all.
    void reserve(std::size_t count, std::size_t key_bytes = 0);
    void push_back(const CaptionOverrideView& caption_override);
    void clear() { *this = {}; }

    friend bool operator==(const CaptionOverrides&, const CaptionOverrides&) = default;

private:
    IdList m_keys;
    std::vector<std::uint8_t> m_given;             // per override: the Given bits
    std::vector<std::uint32_t> m_coordinate_ends;  // per override: the end of its coordinates
    std::vector<double> m_coordinates;             // x then y, each only when given
};

}  // namespace tessary::timeline
