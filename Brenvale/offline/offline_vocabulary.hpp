#pragma once

// The "vocab.json" forms of the offline engines: a JSON array of pieces (index = id) or an object from
// decimal id strings to pieces.

#include "Brenvale/asr/asr_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// Why a vocabulary did not read: the file, text that is no JSON (both with their description), or JSON of
// neither form.
struct VocabularyReadError {
    enum class Kind { fileFailed, notJson, wrongForm };
    Kind kind = Kind::wrongForm;
    std::string description;
};

// The vocabulary file in either form; object keys that are not decimal ids are skipped. With `objectOnly`
// an array is a wrong form too.
[[nodiscard]] std::expected<std::map<std::int64_t, std::string>, VocabularyReadError> readVocabularyFile(
    const std::filesystem::path& file, bool objectOnly = false);

}  // namespace tessary::brenvale
