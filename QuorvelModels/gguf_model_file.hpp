#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::model_store {

// Why a file the user names cannot be served as a chat model, with the sentence a person reads: what is wrong
// with which file, and what to do.
struct GgufRefusal {
    enum class Kind { missing, notAFile, unreadable, notGguf };
    Kind kind = Kind::missing;
    std::string sentence;

    friend bool operator==(const GgufRefusal&, const GgufRefusal&) = default;
};

// The four bytes every GGUF model file begins with.
inline constexpr std::string_view kGgufMagic = "GGUF";

// Checks that `path` is a regular file (links followed: a model may live in a shared folder) that this process
// can read and that begins with "GGUF"; nothing when it is. Reads at most four bytes, so it may run on any
// thread, the main one included.
[[nodiscard]] std::optional<GgufRefusal> gguf_model_file_refusal(const std::filesystem::path& path);

// The sentence for a launch without any model file chosen: what chat needs and how to get it.
inline constexpr std::string_view kNoModelFileSentence =
    "No chat model file is chosen: get an instruction-tuned chat model as a GGUF file (.gguf), then press "
    "Choose a Model File.";

}  // namespace tessary::model_store
