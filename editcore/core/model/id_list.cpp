#include "editcore/core/model/id_list.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tessary::timeline {

IdList::IdList(std::initializer_list<std::string_view> ids) {
    std::size_t bytes = 0;
    for (const std::string_view id : ids) bytes += id.size();
    reserve(ids.size(), bytes);
    for (const std::string_view id : ids) push_back(id);
}

IdList::IdList(const std::vector<std::string>& ids) {
    std::size_t bytes = 0;
    for (const std::string& id : ids) bytes += id.size();
    reserve(ids.size(), bytes);
    for (const std::string& id : ids) push_back(id);
}

void IdList::reserve(std::size_t count, std::size_t bytes) {
    m_ends.reserve(m_ends.size() + count);
    m_bytes.reserve(m_bytes.size() + bytes);
}

void IdList::push_back(std::string_view id) {
    if (id.size() > std::numeric_limits<std::uint32_t>::max() - m_bytes.size()) std::abort();
    m_bytes.append(id);
    m_ends.push_back(static_cast<std::uint32_t>(m_bytes.size()));
}

bool operator==(const IdList& list, const std::vector<std::string>& ids) {
    return std::ranges::equal(list, ids, [](std::string_view a, const std::string& b) { return a == b; });
}

}  // namespace tessary::timeline
