#include "editcore/core/model/compact_text.hpp"

#include <cstring>

namespace tessary::timeline {

CompactText::CompactText(std::string_view text) {
    if (text.empty()) return;
    m_block = static_cast<char*>(::operator new(kHeader + text.size()));
    ::new (m_block) Header{1, text.size()};
    std::memcpy(m_block + kHeader, text.data(), text.size());
}

void CompactText::let_go() noexcept {
    Header& held = header();
    // A lone holder frees the block without a write to the count: no other text can take it up meanwhile, since
    // only a holder can be copied. The acquire reads see the other holders done with the bytes.
    if (held.holders.load(std::memory_order_acquire) != 1 && held.holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    held.~Header();
    ::operator delete(m_block);
}

}  // namespace tessary::timeline
