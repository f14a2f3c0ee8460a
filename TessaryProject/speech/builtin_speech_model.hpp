#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The built-in English recogniser's model: Debian's US English acoustic model, language model and pronouncing
// dictionary, read in place from the package's data folder and pinned like any model (every file's size and
// SHA-256 at the package version below, checked before use). Header-only constants, shared by the helper that
// verifies the files and by the application, which says whether they are there.
namespace tessary::speech::BuiltinSpeechModel {

// What people read: the recogniser's name, and where its model comes from.
inline constexpr std::string_view name = "Built-in English recognizer";
inline constexpr std::string_view package = "pocketsphinx-en-us";
inline constexpr std::string_view packageVersion = "0.8+5prealpha+1-15";
inline constexpr std::string_view installCommand = "sudo apt-get install pocketsphinx-en-us";
inline constexpr std::string_view reinstallCommand = "sudo apt-get install --reinstall pocketsphinx-en-us";

// The folder the package installs; TESSARY_SPEECH_BUILTIN_MODEL names another (tests, other layouts).
inline constexpr std::string_view folder = "/usr/share/pocketsphinx/model/en-us";
inline constexpr std::string_view folderVariable = "TESSARY_SPEECH_BUILTIN_MODEL";

// Below the folder: the acoustic model's folder, the language model and the dictionary the recogniser loads.
inline constexpr std::string_view acousticModel = "en-us";
inline constexpr std::string_view languageModel = "en-us.lm.bin";
inline constexpr std::string_view dictionary = "cmudict-en-us.dict";

struct File {
    std::string_view path;  // relative to the folder, "/" between components
    std::int64_t bytes = 0;
    std::string_view sha256;
};

// Every file the package puts in the folder, in path order (the phone language model is not loaded, but it is
// the package's own and so allowed there).
inline constexpr std::array<File, 11> files{{
    {"cmudict-en-us.dict", 3272051, "9de99dd2a24b63c653c1c30ab39388d05185cae36d0875f15c319b4ad6dc43af"},
    {"en-us-phone.lm.bin", 857195, "c57e0fa4191b096b1279cfe3a77927f52568fdecfc6624ddb5cec9527c763a54"},
    {"en-us.lm.bin", 27114385, "db21d0642286677699e6dbc859d2e5395570222361999387ce60f6e1d01995d6"},
    {"en-us/README", 1617, "8b88de980568509c646d0527b8414beef136964391903b40996d32f737bf752e"},
    {"en-us/feat.params", 230, "9f8058c107ebbc42abef6d39c67c6aedbcf60ac371332e550994e12a0392cb02"},
    {"en-us/mdef", 2959176, "2360f9a86889c1cfee8bd618a0269387911e5fb2920a594f506b18b8c79683b0"},
    {"en-us/means", 838732, "832019e32cac12eb318964f96f469034acb12d0348eeddc3831831a100cb4dd4"},
    {"en-us/noisedict", 56, "7295b07df2c204c4f87c6782b6be1a3859d7006d4e3864181c955d6dab105a33"},
    {"en-us/sendump", 1969024, "8c9564c0d5bef69ca9d9bf1014abe162f071644cf02cf1fa8a483c3dc165a7a8"},
    {"en-us/transition_matrices", 2080, "c1f7f28ea43177be734be1f88bd7f1b9a853d0e660f8599c67c6eaeca8bb539a"},
    {"en-us/variances", 838732, "b00d696f85e96834fc10f8e5f06428d8c4db6bffdbe5845b6f69bf6efbc48fa5"},
}};

}  // namespace tessary::speech::BuiltinSpeechModel
