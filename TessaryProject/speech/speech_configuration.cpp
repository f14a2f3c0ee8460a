/*
 * Works out the engines and the normaliser that transcription runs with. installed() drives it: it
 * asks installedFile() for each part, tries the places a model can come from in turn, and hands
 * the paths it finds to parakeet(), raviror() or builtin(), which add identities, sandbox inputs
 * and limits. Nothing is kept between calls, so a later call sees files that have appeared since.
 */
#include "TessaryProject/speech/speech_configuration.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>

#include "TessaryProject/speech/builtin_speech_model.hpp"
#include "TessaryProject/speech/installed_locations.hpp"
#include "project-model/tessary_resources.hpp"

extern char** environ;

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;

project::StoreError unavailable() {
    return {"speech_unavailable",
            "Local transcription is unavailable. Install the complete Tessary app, then retry transcription."};
}

// The error_code overload keeps the lookup from throwing; an empty path, or one that can't be
// examined, counts as absent.
bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

SpeechEngine SpeechConfiguration::parakeet(fs::path helper, fs::path model) {
    SpeechEngine engine{std::move(helper),
                        std::move(model),
                        std::string(engineIdentity),
                        std::string(modelIdentity),
                        std::string(configurationIdentity),
                        {},
                        {}};
    // The transducer holds its weights in memory (some 2.4 GB in single precision) beside a two-hour recording,
    // and its matrix library reserves 128 MiB for each processor it runs on.
    const std::uint64_t processors = std::max(1u, std::thread::hardware_concurrency());
    // With 8 processors this is 6 GiB + 8 × 160 MiB = 7.25 GiB. hardware_concurrency() may return
    // 0, which counts as one. The 64-bit operands matter: 6 << 30 overflows a 32-bit int.
    engine.limits.memoryBytes = (std::uint64_t{6} << 30) + processors * (std::uint64_t{160} << 20);
    return engine;
}

SpeechEngine SpeechConfiguration::raviror(fs::path helper, fs::path model) {
    return {std::move(helper),
            std::move(model),
            std::string(fallbackEngineIdentity),
            std::string(fallbackModelIdentity),
            std::string(fallbackConfigurationIdentity),
            {},
            {}};
}

SpeechEngine SpeechConfiguration::builtin(fs::path helper, fs::path model) {
    // Copied before the return statement moves `model`: the initialisers there run left to right,
    // so a copy made in the sixth place would read a moved-from path.
    std::vector<fs::path> inputs{model};  // the system's model folder, which the sandbox binds read-only
    return {std::move(helper),
            std::move(model),
            std::string(builtinEngineIdentity),
            std::string(builtinModelIdentity),
            std::string(builtinConfigurationIdentity),
            std::move(inputs),
            {}};
}

// An empty value counts as unset here, unlike in installedFile().
fs::path SpeechConfiguration::builtinModelFolder(const Environment& environment) {
    if (const auto found = environment.find(BuiltinSpeechModel::folderVariable);
        found != environment.end() && !found->second.empty())
        return found->second;
    return fs::path(BuiltinSpeechModel::folder);
}

fs::path SpeechConfiguration::resourcesFolder() {
    const fs::path& program = model::TessaryResources::programDirectory();
    if (program.empty()) return {};
    // For a program in /opt/app/bin this gives /opt/app/libexec/tessary. The ".." is removed as
    // text, without following symbolic links.
    return (program / ".." / installed::resourcesFolder).lexically_normal();
}

std::optional<fs::path> SpeechConfiguration::installedFile(std::string_view variable, std::string_view relativePath,
                                                           const Environment& environment, const fs::path& resources) {
    fs::path candidate;
    // A variable that is set decides alone: when its path doesn't exist the result is absent, even
    // if the resources folder has the file.
    if (const auto found = environment.find(variable); found != environment.end()) {
        candidate = fs::path(found->second);
    } else if (!resources.empty()) {
        candidate = resources / relativePath;
    } else {
        return std::nullopt;
    }
    if (!path_exists(candidate)) return std::nullopt;
    return candidate;
}

project::Result<SpeechConfiguration> SpeechConfiguration::installed(const Environment& environment,
                                                                    const fs::path& resources,
                                                                    const DefaultModelPlace& store) {
    const auto normalizer = installedFile("TESSARY_SPEECH_NORMALIZER", installed::normalizer, environment, resources);
    if (!normalizer) return std::unexpected(unavailable());

    // Resolved before the primary engine because waiting for the default model, below, is allowed
    // only with a fallback. A helper without its model, or the reverse, leaves this empty and is
    // no error.
    std::optional<SpeechEngine> fallback;
    if (const auto helper =
            installedFile("TESSARY_SPEECH_FALLBACK_HELPER", installed::fallbackHelper, environment, resources)) {
        if (const auto model =
                installedFile("TESSARY_SPEECH_FALLBACK_MODEL", installed::fallbackModel, environment, resources))
            fallback = raviror(*helper, *model);
    }

    // Required even when the built-in recogniser, which has its own helper, ends up as the primary
    // engine.
    const auto helper = installedFile("TESSARY_SPEECH_HELPER", installed::speechHelper, environment, resources);
    if (!helper) return std::unexpected(unavailable());

    SpeechConfiguration configuration;
    // A set variable counts even when nothing exists at its path, so a mistyped path ends in an
    // error and not in a quiet switch to the store's model.
    const bool named = environment.contains("TESSARY_SPEECH_MODEL") ||
                       (!resources.empty() && path_exists(resources / installed::speechModel));
    if (named) {
        const auto found = installedFile("TESSARY_SPEECH_MODEL", installed::speechModel, environment, resources);
        if (!found) return std::unexpected(unavailable());
        configuration.primary = parakeet(*helper, *found);
    } else if (const auto entry = store.installedModel ? store.installedModel() : std::nullopt) {
        configuration.primary = parakeet(*helper, *entry);
    } else if (const auto builtinHelper =
                   installedFile("TESSARY_SPEECH_BUILTIN_HELPER", installed::builtinHelper, environment, resources)) {
        // No pack to load: the built-in recogniser serves every job, and the fallback keeps its place behind it.
        configuration.primary = builtin(*builtinHelper, builtinModelFolder(environment));
        configuration.builtinRecognizer = true;
    } else if (fallback && store.expectedModel) {
        // Nothing need exist at this path yet; the fallback can serve until it does.
        configuration.primary = parakeet(*helper, store.expectedModel());
        configuration.awaitingDefaultModel = true;
    } else {
        return std::unexpected(project::StoreError{
            "speech_model_downloading", "The speech model is still downloading. Retry transcription once it’s ready."});
    }
    configuration.fallback = std::move(fallback);
    configuration.normalizer = *normalizer;
    return configuration;
}

// Splits each entry at its first "=", so "A=b=c" gives A the value "b=c". emplace() keeps the
// first of two entries with the same name. No other thread may change the environment while this
// runs.
Environment process_environment() {
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

}  // namespace tessary::speech
