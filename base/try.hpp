#pragma once

#include <expected>
#include <utility>

// Propagates the error of a std::expected and otherwise yields its value, so the happy path stays flat:
//   auto fd = TRY(open_file(path));
// The enclosing function must return a std::expected whose error type the failing one converts to.
namespace tessary::detail {
// The value of a result known to hold one.
template <class Result> constexpr decltype(auto) held_value(Result&& result) { return *std::forward<Result>(result); }
}  // namespace tessary::detail

#define TRY(expr)                                                   \
    __extension__({                                                 \
        auto&& try_result_ = (expr);                                \
        if (!try_result_) {                                         \
            return std::unexpected(std::move(try_result_).error()); \
        }                                                           \
        ::tessary::detail::held_value(std::move(try_result_));      \
    })

// Like TRY for a std::expected<void, E>: propagates the error, yields nothing.
#define TRY_VOID(expr)                                              \
    do {                                                            \
        auto&& try_result_ = (expr);                                \
        if (!try_result_) {                                         \
            return std::unexpected(std::move(try_result_).error()); \
        }                                                           \
    } while (0)
