/*
 * Decides which names the store accepts for applications, entries and trash items, so that
 * collection leaves foreign files alone.
 */
#include "QuorvelModels/model_store_names.hpp"

#include "QuorvelModels/detail/patterns.hpp"
#include "platform/random_uuid.hpp"

#include <algorithm>

namespace tessary::model_store {

bool isValidAppIdentifier(std::string_view identifier) noexcept {
    if (identifier.empty() || identifier.size() > 255 || !detail::is_ascii_alnum(identifier.front())) return false;
    return std::all_of(identifier.begin(), identifier.end(),
                       [](char c) { return detail::is_ascii_alnum(c) || c == '.' || c == '-'; });
}

bool matchesEntryNamePattern(std::string_view name) noexcept { return detail::is_entry_name(name); }

bool isTrashItemName(std::string_view name) noexcept {
    if (name.size() <= 37) return false;
    // The ending is a dot and the 36 characters of a UUID text, 37 in all; the part before it must
    // itself be an entry name.
    const std::string_view ending = name.substr(name.size() - 37);
    return ending.front() == '.' && platform::is_uuid_text(ending.substr(1)) &&
           detail::is_entry_name(name.substr(0, name.size() - 37));
}

}  // namespace tessary::model_store
