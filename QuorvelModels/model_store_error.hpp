#pragma once

#include "platform/error.hpp"

#include <expected>
#include <string>
#include <variant>

namespace tessary::model_store {

// The model store's own failures, each with one short payload and one sentence for the user.
class ModelStoreError {
public:
    enum class Case { invalidManifest, unsafePath, integrity, http, invalidResponse, unavailable, invalidRecord };

    [[nodiscard]] static ModelStoreError invalidManifest(std::string what) {
        return {Case::invalidManifest, std::move(what)};
    }
    [[nodiscard]] static ModelStoreError unsafePath(std::string path) { return {Case::unsafePath, std::move(path)}; }
    [[nodiscard]] static ModelStoreError integrity(std::string file) { return {Case::integrity, std::move(file)}; }
    [[nodiscard]] static ModelStoreError http(int status) { return {Case::http, {}, status}; }
    [[nodiscard]] static ModelStoreError invalidResponse(std::string what) {
        return {Case::invalidResponse, std::move(what)};
    }
    [[nodiscard]] static ModelStoreError unavailable(std::string what) { return {Case::unavailable, std::move(what)}; }
    [[nodiscard]] static ModelStoreError invalidRecord(std::string record) {
        return {Case::invalidRecord, std::move(record)};
    }

    [[nodiscard]] Case kind() const noexcept { return m_case; }
    // The text payload (empty for `http`).
    [[nodiscard]] const std::string& payload() const noexcept { return m_payload; }
    // The HTTP status of an `http` error (0 for the other cases).
    [[nodiscard]] int statusCode() const noexcept { return m_status; }

    // The sentence a user sees, e.g. "The model server answered HTTP 503.".
    [[nodiscard]] std::string errorDescription() const;
    // Whether a later attempt may succeed without anything being changed.
    [[nodiscard]] bool isTransient() const noexcept;

    friend bool operator==(const ModelStoreError&, const ModelStoreError&) = default;

private:
    ModelStoreError(Case kind, std::string payload, int status = 0)
        : m_case(kind), m_payload(std::move(payload)), m_status(status) {}
    Case m_case;
    std::string m_payload;
    int m_status;
};

// A JSON document that the reader could not take: malformed, a missing key or a value of the wrong type.
struct JsonError {
    std::string what;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

// The error of the model module: a store error, a platform error passed on unchanged (cancellation
// included), or a JSON reader's error.
class Error {
public:
    Error(ModelStoreError error) : m_error(std::move(error)) {}  // NOLINT: implicit by design, for TRY
    Error(platform::Error error) : m_error(std::move(error)) {}  // NOLINT
    Error(JsonError error) : m_error(std::move(error)) {}        // NOLINT

    [[nodiscard]] static Error cancelled() { return platform::cancelled_error(); }

    [[nodiscard]] const ModelStoreError* store() const noexcept { return std::get_if<ModelStoreError>(&m_error); }
    [[nodiscard]] const platform::Error* platform() const noexcept { return std::get_if<platform::Error>(&m_error); }
    [[nodiscard]] const JsonError* json() const noexcept { return std::get_if<JsonError>(&m_error); }

    [[nodiscard]] bool is_cancelled() const noexcept { return platform() != nullptr && platform()->is_cancelled(); }
    // Store errors by their own rule; platform and transport failures may clear up; cancellation and
    // unreadable JSON do not.
    [[nodiscard]] bool isTransient() const noexcept;
    // The disk or quota is full (ENOSPC, EDQUOT).
    [[nodiscard]] bool is_out_of_space() const noexcept {
        return platform() != nullptr && platform()->is_out_of_space();
    }
    // The sentence a person sees: the store error's own, else a fixed sentence for the kind of failure (a
    // stop, a full disk, a file the store could not use, an unreadable document).
    [[nodiscard]] std::string message() const;
    // What failed where, for logs: the store error's payload (or HTTP status), the platform's diagnostic
    // ("rename /a/b: No such file or directory (errno 2)") or the JSON reader's text.
    [[nodiscard]] std::string detail() const;
    // The message followed by the detail in brackets: the line a log shows.
    [[nodiscard]] std::string log_line() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::variant<ModelStoreError, platform::Error, JsonError> m_error;
};

template <class T> using Result = std::expected<T, Error>;

}  // namespace tessary::model_store
