#pragma once

#include <string>

namespace tessary::ffi {

// The calling thread's last-error slot: empty, or the error envelope of the thread's most recent failed
// session creation. The text is released when the thread ends.

// Empties the calling thread's slot.
void clear_last_error() noexcept;

// Stores an error envelope in the calling thread's slot, replacing what it held.
void store_last_error(std::string envelope) noexcept;

// The calling thread's stored envelope, or nullptr when the slot is empty; valid until the slot changes.
[[nodiscard]] const std::string* last_error() noexcept;

}  // namespace tessary::ffi
