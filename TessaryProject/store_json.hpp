#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "TessaryProject/store_error.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/model_error.hpp"

// JSON helpers shared by the store's records (receipts, journal, requests); internal to the store.
namespace tessary::project {

// A model-layer result with its error as the store reports it: the edit core's code and message unchanged.
template <class T> [[nodiscard]] Result<T> from_model(model::Result<T> result) {
    if (!result) return std::unexpected(StoreError{result.error().code, result.error().message});
    return std::move(*result);
}

// A JSON library failure as the store reports it: code "invalid_json" with the library's diagnostic.
[[nodiscard]] StoreError store_error(const platform::JsonError& error);

// JSON that does not parse or a record that does not decode: code "invalid_json", one sentence for people, and
// the record and what failed as the detail.
[[nodiscard]] StoreError json_error(std::string_view what, std::string_view why);

// A JSON string literal for the text, quotes included.
[[nodiscard]] std::string json_string(std::string_view text);
// Parses JSON text; invalid_json naming `what` on failure.
[[nodiscard]] Result<platform::JsonValue> parse_store_json(std::string_view text, std::string_view what);
// Compact text with keys sorted: the canonical form of requests.
[[nodiscard]] Result<std::string> write_compact(const platform::JsonValue& value);
// A required string member; invalid_json naming the record and key when missing or of another type.
[[nodiscard]] Result<std::string> string_member(const platform::JsonValue& object, std::string_view key,
                                                std::string_view record);
// A required non-negative integer member.
[[nodiscard]] Result<std::uint64_t> unsigned_member(const platform::JsonValue& object, std::string_view key,
                                                    std::string_view record);
// The unsigned value of a JSON number that is an exact non-negative integer (1.0 counts, 2.5 and true do not).
[[nodiscard]] std::optional<std::uint64_t> exact_unsigned(const platform::JsonValue& value);

}  // namespace tessary::project
