#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryProject/store_error.hpp"
#include "platform/sandbox/sandbox.hpp"

namespace tessary::speech {

// One speech engine: the helper program to start, the model it loads and the identity strings of what it
// produces. The default engine's three identities and the fallback's three are never mixed.
struct SpeechEngine {
    std::filesystem::path helper;
    std::filesystem::path model;  // a folder for the default engine, a single file for the fallback engine
    std::string engineIdentity;
    std::string modelIdentity;
    std::string configuration;
    // Folders and files outside the installation the helper reads, each bound read-only into its sandbox.
    std::vector<std::filesystem::path> readOnlyInputs;
    // The hard limits of its sandbox.
    platform::SandboxLimits limits;

    friend bool operator==(const SpeechEngine&, const SpeechEngine&) = default;
};

// Variable name to value, as a process environment is read.
using Environment = std::map<std::string, std::string, std::less<>>;

// What the configuration asks of the shared model store: where the installed default model is (nothing
// when it is not installed or there is no store), and where it will be installed.
struct DefaultModelPlace {
    std::function<std::optional<std::filesystem::path>()> installedModel;
    std::function<std::filesystem::path()> expectedModel;
};

// Which helpers, models and normaliser this installation transcribes with, resolved from the environment
// (test and development launches), the resources folder and the shared model store, in that order.
struct SpeechConfiguration {
    static constexpr std::string_view engineIdentity = "Vandrel/Brenvale@e396cf780c4abf8e395087467c0585d3b0d17f68";
    static constexpr std::string_view modelIdentity =
        "Vandrel/parakeet-ultra-coreml@95eaa59a39d4394f047a4dc5cce480388a60d1b6";
    static constexpr std::string_view configurationIdentity = "pcm16k-mono-english-tdt-words-v1";
    static constexpr std::string_view fallbackEngineIdentity =
        "Orvanta/tarsel3@93e88ede867e4311c39151285e74df513e4b835b";
    static constexpr std::string_view fallbackModelIdentity =
        "Orvanta/raviror@ca5287601bef25af26dcf2e1b2bdc0843a7c19e5";
    static constexpr std::string_view fallbackConfigurationIdentity = "pcm16k-mono-english-v1";
    // The built-in English recogniser over Debian's packages: the engine's "@" digest is the first 40 hex digits of
    // the SHA-256 of "libpocketsphinx3 0.8+5prealpha+1-15\nlibsphinxbase3 0.8+5prealpha+1-16\n", the model's
    // of its pinned file table as "<path> <bytes> <sha256>\n" lines in table order.
    static constexpr std::string_view builtinEngineIdentity =
        "Debian/pocketsphinx@381984029051b224bdeba158ba34c3ff0f16695d";
    static constexpr std::string_view builtinModelIdentity =
        "Debian/pocketsphinx-en-us@53f6800d6cafc935e4d8c58a7f6d69264a20d5b6";
    static constexpr std::string_view builtinConfigurationIdentity = "pcm16k-mono-english-sphinx-words-v1";
    static constexpr std::string_view boundaryPolicy = "midpoint-250ms-edge40ms-groups-v1-unqualified";

    static constexpr double kLoadTimeout = 240.0;

    SpeechEngine primary;
    std::optional<SpeechEngine> fallback;
    std::filesystem::path normalizer;
    double loadTimeout = kLoadTimeout;  // seconds from launch, or from adoption by a job, until ready
    bool awaitingDefaultModel = false;  // `primary.model` is where the store will put the default model
    bool builtinRecognizer = false;     // `primary` is the built-in English recogniser: no pack is installed

    friend bool operator==(const SpeechConfiguration&, const SpeechConfiguration&) = default;

    [[nodiscard]] static SpeechEngine parakeet(std::filesystem::path helper, std::filesystem::path model);
    [[nodiscard]] static SpeechEngine raviror(std::filesystem::path helper, std::filesystem::path model);
    [[nodiscard]] static SpeechEngine builtin(std::filesystem::path helper, std::filesystem::path model);

    // The built-in recogniser's model folder: the one TESSARY_SPEECH_BUILTIN_MODEL names when set and not empty,
    // else the package's; whether anything is there is the helper's to check.
    [[nodiscard]] static std::filesystem::path builtinModelFolder(const Environment& environment);

    // The installed resources folder: <program folder>/../libexec/tessary; empty when the program folder is
    // unknown.
    [[nodiscard]] static std::filesystem::path resourcesFolder();

    // The file the variable names when the environment holds it (an empty value too), else the relative path
    // in the resources folder (none without a folder); absent when nothing exists there.
    [[nodiscard]] static std::optional<std::filesystem::path> installedFile(std::string_view variable,
                                                                            std::string_view relativePath,
                                                                            const Environment& environment,
                                                                            const std::filesystem::path& resources);

    // Resolves the configuration; the first missing piece decides the error: `speech_unavailable` (no
    // normaliser, no default helper, or a "TESSARY_SPEECH_MODEL" naming nothing) or
    // `speech_model_downloading` (no default model anywhere and no fallback to use meanwhile). Without a pack
    // named or installed, the built-in English recogniser is the default engine wherever its helper is
    // installed ("TESSARY_SPEECH_BUILTIN_HELPER" or bin/tessary-speech-english). Keeps nothing.
    [[nodiscard]] static project::Result<SpeechConfiguration> installed(const Environment& environment,
                                                                        const std::filesystem::path& resources,
                                                                        const DefaultModelPlace& store);
};

// The process environment as a map, read now.
[[nodiscard]] Environment process_environment();

}  // namespace tessary::speech
