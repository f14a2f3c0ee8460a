#pragma once

#include <string_view>

// The names the model store gives and accepts in its folders: entries, trash items and applications' uses records.
namespace tessary::model_store {

// At most 255 characters of ^[A-Za-z0-9][A-Za-z0-9.-]*$.
[[nodiscard]] bool isValidAppIdentifier(std::string_view identifier) noexcept;
// An entry name followed by "." and a UUID text.
[[nodiscard]] bool isTrashItemName(std::string_view name) noexcept;
// ^[A-Za-z0-9][A-Za-z0-9._-]*--[A-Za-z0-9][A-Za-z0-9._-]*@[0-9a-f]{40}$
[[nodiscard]] bool matchesEntryNamePattern(std::string_view name) noexcept;

}  // namespace tessary::model_store
