#include "editcore/core/model/compact_text.hpp"

namespace tessary::timeline {

CompactText::CompactText(std::string_view text) {
    if (text.empty()) return;
    m_block = std::make_unique_for_overwrite<char[]>(kHeader + text.size());
    const std::size_t size = text.size();
    std::memcpy(m_block.get(), &size, sizeof size);
    std::memcpy(m_block.get() + kHeader, text.data(), size);
}

CompactText& CompactText::operator=(const CompactText& other) {
    // Copied before the old block goes, so a text assigned to itself stays whole.
    if (this != &other) *this = CompactText(other);
    return *this;
}

}  // namespace tessary::timeline
