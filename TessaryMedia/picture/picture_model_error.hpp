#pragma once

#include <expected>
#include <string>

namespace tessary::media {

// The picture pipeline's failure (tokenizer, encoder, loader). `message` is what people are shown: the
// pipeline's own sentence, or the sentence of the file, runtime or store failure that passed through; `detail`
// says what and where, for logs.
struct PictureModelError {
    enum class Kind {
        model,      // the pipeline's own refusal of the model's files or outputs
        file,       // reading or writing a file failed
        runtime,    // the model runtime refused to load or predict
        cancelled,  // the caller stopped the work
    };
    Kind kind = Kind::model;
    std::string message;
    std::string detail;

    // Errors compare by their message, as people see them.
    friend bool operator==(const PictureModelError& a, const PictureModelError& b) { return a.message == b.message; }
};

template <class T> using PictureResult = std::expected<T, PictureModelError>;

// The pipeline's own refusal with its fixed sentence.
[[nodiscard]] inline std::unexpected<PictureModelError> pictureRefusal(std::string message, std::string detail = {}) {
    return std::unexpected(PictureModelError{PictureModelError::Kind::model, std::move(message), std::move(detail)});
}

}  // namespace tessary::media
