/*
 * Keeps caption breaks and caption overrides as parallel columns, one entry per index in each. An
 * override's optional x and y go into a shared list holding only the values given, and a flag byte
 * and a running end offset per override let indexing rebuild its view. The columns must grow
 * together and in order, as push_back does.
 */
#include "editcore/core/model/caption.hpp"

#include <cstdlib>
#include <limits>

namespace tessary::timeline {
namespace {

// Which settings an override gives, and the value of `hidden` when it does.
enum Given : std::uint8_t { given_x = 1, given_y = 2, given_hidden = 4, hidden_true = 8 };

}  // namespace

CaptionBreaks::CaptionBreaks(std::initializer_list<CaptionBreakView> breaks) {
    reserve(breaks.size());
    for (const CaptionBreakView caption_break : breaks) push_back(caption_break);
}

void CaptionBreaks::reserve(std::size_t count) {
    m_transcript_ids.reserve(count, 0);
    m_atom_ids.reserve(count, 0);
}

void CaptionBreaks::push_back(CaptionBreakView caption_break) {
    m_transcript_ids.push_back(caption_break.transcript_id);
    m_atom_ids.push_back(caption_break.atom_id);
}

CaptionOverrides::CaptionOverrides(std::initializer_list<CaptionOverrideView> overrides) {
    reserve(overrides.size());
    for (const CaptionOverrideView& caption_override : overrides) push_back(caption_override);
}

const CaptionOverrideView CaptionOverrides::operator[](std::size_t index) const {
    CaptionOverrideView view{m_keys[index], std::nullopt, std::nullopt, std::nullopt};
    const std::uint8_t given = m_given[index];
    // Coordinates start where the previous override's end: if the first gives x and y and the
    // second only y, the ends are 2 and 3, and index 1 reads its y at 2.
    std::uint32_t next = index == 0 ? 0 : m_coordinate_ends[index - 1];
    if (given & given_x) view.x = m_coordinates[next++];
    if (given & given_y) view.y = m_coordinates[next];
    if (given & given_hidden) view.hidden = (given & hidden_true) != 0;
    return view;
}

void CaptionOverrides::reserve(std::size_t count, std::size_t key_bytes) {
    m_keys.reserve(count, key_bytes);
    m_given.reserve(m_given.size() + count);
    m_coordinate_ends.reserve(m_coordinate_ends.size() + count);
}

void CaptionOverrides::push_back(const CaptionOverrideView& caption_override) {
    // Two coordinates per override at most, and far fewer overrides than 2^31 fit in any project.
    if (m_coordinates.size() > std::numeric_limits<std::uint32_t>::max() - 2) std::abort();
    m_keys.push_back(caption_override.key);
    std::uint8_t given = 0;
    if (caption_override.x) {
        given |= given_x;
        m_coordinates.push_back(*caption_override.x);
    }
    if (caption_override.y) {
        given |= given_y;
        m_coordinates.push_back(*caption_override.y);
    }
    // An explicit false sets 4 and true sets 12, so false stays distinct from a setting not given.
    if (caption_override.hidden) given |= *caption_override.hidden ? given_hidden | hidden_true : given_hidden;
    m_given.push_back(given);
    // Recorded even without coordinates: the repeated end marks an empty range.
    m_coordinate_ends.push_back(static_cast<std::uint32_t>(m_coordinates.size()));
}

}  // namespace tessary::timeline
