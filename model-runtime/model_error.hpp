#pragma once

#include <expected>
#include <string>

namespace tessary::model_runtime {

// Why a model did not load or a prediction did not run.
enum class ModelErrorCode {
    not_found,          // nothing at the model path
    not_a_folder,       // the path is a file
    no_manifest,        // a folder without coremldata.bin
    not_a_pack,         // coremldata.bin is not this runtime's manifest (a compiled model of another framework)
    backend_refused,    // an unknown backend, an archive that does not fit the manifest, source that does not compile
    unknown_function,   // the configuration names a function the manifest does not have
    invalid_input,      // a feature is missing, or its type or shape does not fit the description
    invalid_backing,    // an output backing does not fit the output
    prediction_failed,  // the backend failed while running
    damaged,            // a file of the pack or package is there but unreadable, incomplete or malformed
    invalid_output,     // an output its reader cannot use: NaN or infinite values, or another shape
};

// `message` is the sentence for people (fixed for the first three codes, naming the model; for `damaged` it
// names the model and the file); `detail` says what and where, for logs.
struct ModelError {
    ModelErrorCode code;
    std::string message;
    std::string detail;
    friend bool operator==(const ModelError&, const ModelError&) = default;
};

template <class T> using Result = std::expected<T, ModelError>;

}  // namespace tessary::model_runtime
