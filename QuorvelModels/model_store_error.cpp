/*
 * Turns the module's errors into sentences for people and lines for logs, and decides whether a
 * later attempt may help. Error looks at which alternative it holds: store errors bring their own
 * sentence and retry rule, platform errors are sorted by cause and operation, and JSON errors
 * share one fixed sentence. Transfer failures carry libcurl codes while file failures may carry
 * errno values, so the operation has to be known before a code is interpreted. log_line joins the
 * sentence with the technical detail.
 */
#include "QuorvelModels/model_store_error.hpp"

#include <curl/curl.h>

#include <cstring>
#include <filesystem>

namespace tessary::model_store {
namespace {

// The host (and port) of the address a transfer's detail begins with ("https://host:port/path: text"), or
// nothing when the detail names none.
std::string host_of(std::string_view detail) {
    const size_t scheme = detail.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view host = detail.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/ "));
    if (host.ends_with(':')) host.remove_suffix(1);
    return std::string(host);
}

// What went wrong on the way to the model host, from libcurl's code: the cause a person can act on.
std::string transfer_message(const platform::Error& error) {
    const std::string host = host_of(error.detail);
    const std::string named = host.empty() ? "The model host" : "The model host " + host;
    // These cases are libcurl codes, so only errors of the transfer operation may come here;
    // message() sees to that.
    switch (error.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return named + " couldn\u2019t be found. Check the internet connection.";
    case CURLE_COULDNT_CONNECT: return named + " couldn\u2019t be reached. Check the internet connection.";
    case CURLE_OPERATION_TIMEDOUT: return named + " stopped answering.";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return "The certificate of " + (host.empty() ? std::string("the model host") : host) +
               " couldn\u2019t be verified.";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return "The connection to " + (host.empty() ? std::string("the model host") : host) + " broke off.";
    default: break;
    }
    return "The model download failed: " + std::string(curl_easy_strerror(static_cast<CURLcode>(error.code))) + ".";
}

// What the store could not do with which file, and the system's reason.
std::string file_message(const platform::Error& error) {
    // Operations not listed in the switch keep this general verb.
    const char* verb = "use";
    switch (error.operation) {
    case platform::Operation::open:
    case platform::Operation::read:
    case platform::Operation::seek:
    case platform::Operation::digest: verb = "read"; break;
    case platform::Operation::create:
    case platform::Operation::make_folder: verb = "create"; break;
    case platform::Operation::write:
    case platform::Operation::truncate:
    case platform::Operation::sync:
    case platform::Operation::sync_folder: verb = "write"; break;
    case platform::Operation::rename: verb = "move"; break;
    case platform::Operation::unlink:
    case platform::Operation::remove_folder: verb = "remove"; break;
    case platform::Operation::lock: verb = "lock"; break;
    default: break;
    }
    // Only the last path component is shown, so a failed rename of /a/b reads "couldn’t move b". A
    // detail ending in a slash has no such component and becomes "a file".
    const std::string name = std::filesystem::path(error.detail).filename().string();
    std::string text = std::string("The model store couldn\u2019t ") + verb + (name.empty() ? " a file" : " " + name);
    // strerror understands errno values only; a library's own code would be given an unrelated
    // text, and 0 means there is no reason to add.
    if (error.is_library_code() || error.code == 0) return text + ".";
    return text + " (" + std::strerror(error.code) + ").";
}

}  // namespace

std::string ModelStoreError::errorDescription() const {
    switch (m_case) {
    case Case::invalidManifest: return "The model manifest is invalid: " + m_payload + ".";
    case Case::unsafePath: return "The model store refused an unsafe path: " + m_payload + ".";
    case Case::integrity: return "A downloaded model file did not match its pinned size or SHA-256: " + m_payload + ".";
    case Case::http: return "The model server answered HTTP " + std::to_string(m_status) + ".";
    case Case::invalidResponse: return "The model server returned an unexpected response: " + m_payload + ".";
    case Case::unavailable: return "The model store is unavailable: " + m_payload + ".";
    case Case::invalidRecord: return "A model store record is unreadable: " + m_payload + ".";
    }
    // Reached only with a value outside the enumeration, since each case returns above.
    return {};
}

bool ModelStoreError::isTransient() const noexcept {
    switch (m_case) {
    case Case::integrity:
    case Case::invalidResponse:
    case Case::unavailable: return true;
    // Server errors may pass, and 429 and 408 are the two client statuses that invite another try:
    // 503 is transient, 404 is not.
    case Case::http: return m_status >= 500 || m_status == 429 || m_status == 408;
    case Case::invalidManifest:
    case Case::unsafePath:
    case Case::invalidRecord: return false;
    }
    return false;
}

// Every platform error except a cancellation counts as transient, a full disk included; repeating
// after a cancellation would undo the stop that was asked for.
bool Error::isTransient() const noexcept {
    if (const ModelStoreError* error = store()) return error->isTransient();
    if (const platform::Error* error = platform()) return !error->is_cancelled();
    return false;
}

std::string Error::message() const {
    if (const ModelStoreError* error = store()) return error->errorDescription();
    if (const platform::Error* error = platform()) {
        // Cancellation and a full disk are tested before the operation, so either one met during a
        // transfer gets its own sentence instead of a network one.
        if (error->is_cancelled()) return "The model download was stopped.";
        if (error->is_out_of_space()) return "The disk is full.";
        if (error->operation == platform::Operation::transfer) return transfer_message(*error);
        return file_message(*error);
    }
    return "A model document could not be read.";
}

// An `http` error has an empty payload, so its status number takes that place.
std::string Error::detail() const {
    if (const ModelStoreError* error = store())
        return error->kind() == ModelStoreError::Case::http ? "HTTP " + std::to_string(error->statusCode())
                                                            : error->payload();
    if (const platform::Error* error = platform()) return error->message();
    // With the other two alternatives handled above, json() is the one left and is not null.
    return "JSON: " + json()->what;
}

// A 503 answer gives "The model server answered HTTP 503. [HTTP 503]"; an empty detail leaves the
// brackets out.
std::string Error::log_line() const {
    std::string line = message();
    if (const std::string more = detail(); !more.empty()) line += " [" + more + "]";
    return line;
}

}  // namespace tessary::model_store
