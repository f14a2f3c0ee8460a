/*
 * Keeps one optional envelope per thread, so threads never see each other's failures.
 */
#include "editcore/ffi/last_error.hpp"

#include <optional>
#include <utility>

namespace tessary::ffi {

namespace {

thread_local std::optional<std::string> t_last_error;

}  // namespace

void clear_last_error() noexcept { t_last_error.reset(); }

// Moving the text in allocates nothing, so noexcept holds.
void store_last_error(std::string envelope) noexcept { t_last_error = std::move(envelope); }

const std::string* last_error() noexcept { return t_last_error ? &*t_last_error : nullptr; }

}  // namespace tessary::ffi
