#pragma once

#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// An unordered set of relative paths, kept sorted so that it prints and compares the same way every time.
using NameSet = std::set<std::string, std::less<>>;
// A variant or precision text that may be absent.
using OptionalText = std::optional<std::string_view>;

// A set of the given names.
[[nodiscard]] inline NameSet name_set(std::initializer_list<std::string_view> names) {
    NameSet set;
    for (std::string_view name : names) set.emplace(name);
    return set;
}

}  // namespace tessary::brenvale
