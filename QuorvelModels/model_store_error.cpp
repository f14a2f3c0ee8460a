#include "QuorvelModels/model_store_error.hpp"

namespace tessary::model_store {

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
    return {};
}

bool ModelStoreError::isTransient() const noexcept {
    switch (m_case) {
    case Case::integrity:
    case Case::invalidResponse:
    case Case::unavailable: return true;
    case Case::http: return m_status >= 500 || m_status == 429 || m_status == 408;
    case Case::invalidManifest:
    case Case::unsafePath:
    case Case::invalidRecord: return false;
    }
    return false;
}

bool Error::isTransient() const noexcept {
    if (const ModelStoreError* error = store()) return error->isTransient();
    if (const platform::Error* error = platform()) return !error->is_cancelled();
    return false;
}

std::string Error::message() const {
    if (const ModelStoreError* error = store()) return error->errorDescription();
    if (const platform::Error* error = platform()) {
        if (error->is_cancelled()) return "The model download was stopped.";
        if (error->is_out_of_space()) return "The disk is full.";
        return "The model store could not use one of its files.";
    }
    return "A model document could not be read.";
}

std::string Error::detail() const {
    if (const ModelStoreError* error = store())
        return error->kind() == ModelStoreError::Case::http ? "HTTP " + std::to_string(error->statusCode())
                                                            : error->payload();
    if (const platform::Error* error = platform()) return error->message();
    return "JSON: " + json()->what;
}

std::string Error::log_line() const {
    std::string line = message();
    if (const std::string more = detail(); !more.empty()) line += " [" + more + "]";
    return line;
}

}  // namespace tessary::model_store
