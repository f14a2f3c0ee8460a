/*
 * Checks which engine, model or error installed() settles on for different mixes of files,
 * variables and store answers. The first four tests build an Installation, put tiny files in its
 * temporary resources folder and pass its store() along, so they need no real helper or model; two
 * of them repeat this for each row of a table. The last test runs the project's install step into
 * a temporary prefix and resolves from what it laid out.
 */
#include "TessaryProject/speech/speech_configuration.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "TessaryProject/speech/installed_locations.hpp"
#include "platform/child_process.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;

// A resources folder holding the named files, and a model store that has the default model or not.
struct Installation {
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in declaration order.
    test_support::TemporaryFolder folder{"tessary-speech-configuration"};
    fs::path resources = folder.path() / "libexec";
    // The fixture doesn't create this on disk. installed() takes the store's answer without
    // looking, so the path alone is enough.
    fs::path storeEntry =
        folder.path() / "store" / "Vandrel--parakeet-ultra-coreml@95eaa59a39d4394f047a4dc5cce480388a60d1b6";
    bool storeHasModel = false;

    // The lookup tests for existence, not content, so one letter will do. Adding a file inside a
    // folder is how a test makes the folder exist.
    void add(const fs::path& relative) const { folder.write(fs::path("libexec") / relative, "x"); }
    [[nodiscard]] DefaultModelPlace store() const {
        // Both functions point to this Installation, which must outlive them. storeHasModel is
        // read when the store is asked, not when store() is called.
        return {[this]() -> std::optional<fs::path> {
                    if (storeHasModel) return storeEntry;
                    return std::nullopt;
                },
                [this] { return storeEntry; }};
    }
};

// Read as C strings, so each of these constants must be null-terminated and not a slice of a
// longer string.
const char* const kNormalizer = installed::normalizer.data();
const char* const kHelper = installed::speechHelper.data();
const char* const kFallbackHelper = installed::fallbackHelper.data();
const char* const kFallbackModel = installed::fallbackModel.data();

TEST(SpeechConfiguration, ResolvesFromTheResourcesFolder) {
    Installation installation;
    // The README makes the parakeet-ultra folder exist. With no variables and a store without the
    // model, that folder is the one place the model can come from.
    for (const char* file : {kNormalizer, kHelper, "parakeet-ultra/README.md"}) installation.add(file);
    const auto configuration = SpeechConfiguration::installed({}, installation.resources, installation.store());
    ASSERT_TRUE(configuration) << configuration.error().log_line();
    // Compares whole engines, limits included. Both sides count the processors of the same
    // machine, so the memory limits agree.
    EXPECT_EQ(configuration->primary, SpeechConfiguration::parakeet(installation.resources / kHelper,
                                                                    installation.resources / "parakeet-ultra"));
    EXPECT_EQ(configuration->normalizer, installation.resources / kNormalizer);
    EXPECT_FALSE(configuration->fallback);
    EXPECT_FALSE(configuration->awaitingDefaultModel);
    EXPECT_EQ(configuration->loadTimeout, 240.0);
    // A literal, like the timeout above, so that changing the constant in the header fails here
    // until the test is changed too.
    EXPECT_EQ(configuration->primary.engineIdentity, "Vandrel/Brenvale@e396cf780c4abf8e395087467c0585d3b0d17f68");
}

TEST(SpeechConfiguration, WithoutAPackTheBuiltinRecognizerIsTheDefaultEngine) {
    const char* const builtinHelper = installed::builtinHelper.data();
    struct Case {
        const char* name;
        std::vector<const char*> files;
        Environment environment;
        bool storeHasModel;
        bool builtin;
        fs::path model;  // the built-in recogniser's, when it is chosen
    };
    // The first three rows have no pack and differ in the folder variable. The last two keep the
    // built-in helper installed and add a pack, showing that a pack from either place comes first.
    const Case cases[] = {
        {"no pack anywhere",
         {kNormalizer, kHelper, builtinHelper},
         {},
         false,
         true,
         "/usr/share/pocketsphinx/model/en-us"},
        {"the model folder named",
         {kNormalizer, kHelper, builtinHelper},
         {{"TESSARY_SPEECH_BUILTIN_MODEL", "/elsewhere/en-us"}},
         false,
         true,
         "/elsewhere/en-us"},
        {"an empty name means the package's",
         {kNormalizer, kHelper, builtinHelper},
         {{"TESSARY_SPEECH_BUILTIN_MODEL", ""}},
         false,
         true,
         "/usr/share/pocketsphinx/model/en-us"},
        {"a pack in the resources folder wins",
         {kNormalizer, kHelper, builtinHelper, "parakeet-ultra/README.md"},
         {},
         false,
         false,
         {}},
        {"a pack in the store wins", {kNormalizer, kHelper, builtinHelper}, {}, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        for (const char* file : c.files) installation.add(file);
        installation.storeHasModel = c.storeHasModel;
        const auto configuration =
            SpeechConfiguration::installed(c.environment, installation.resources, installation.store());
        ASSERT_TRUE(configuration) << configuration.error().log_line();
        EXPECT_EQ(configuration->builtinRecognizer, c.builtin);
        EXPECT_FALSE(configuration->awaitingDefaultModel);
        // A pack row has no model path to compare; its engine identity shows which branch was
        // taken.
        if (!c.builtin) {
            EXPECT_EQ(configuration->primary.engineIdentity, SpeechConfiguration::engineIdentity);
            continue;
        }
        // The model folder need not exist, since the lookup passes it on unchecked. The checks
        // after the comparison pin what builtin() fills in, which comparing two of its results
        // can't show.
        const SpeechEngine want = SpeechConfiguration::builtin(installation.resources / builtinHelper, c.model);
        EXPECT_EQ(configuration->primary, want);
        EXPECT_EQ(want.readOnlyInputs, std::vector<fs::path>{c.model});
        EXPECT_EQ(want.engineIdentity, SpeechConfiguration::builtinEngineIdentity);
        EXPECT_EQ(want.modelIdentity, SpeechConfiguration::builtinModelIdentity);
    }
}

TEST(SpeechConfiguration, FailuresAndFallbacks) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        Environment environment;
        bool storeHasModel;
        const char* code;  // nullptr: resolves
        bool fallback = false;
        bool awaiting = false;
    };
    // Several failing rows hold pieces that would rescue them if the order of checks changed. The
    // first has a fallback and a model but no normaliser; the row with a nonexistent model path
    // has a store that could supply one, so its error shows that the store was not asked.
    const Case cases[] = {
        {"no normaliser",
         {kHelper, "parakeet-ultra/a", kFallbackHelper, kFallbackModel},
         {},
         true,
         "speech_unavailable"},
        {"no default helper", {kNormalizer, "parakeet-ultra/a"}, {}, true, "speech_unavailable"},
        {"model variable names nothing, store not asked",
         {kNormalizer, kHelper},
         {{"TESSARY_SPEECH_MODEL", "/nonexistent/parakeet"}},
         true,
         "speech_unavailable"},
        {"empty variable counts as set",
         {kNormalizer, kHelper, "parakeet-ultra/a"},
         {{"TESSARY_SPEECH_MODEL", ""}},
         true,
         "speech_unavailable"},
        {"model from the store", {kNormalizer, kHelper}, {}, true, nullptr},
        {"awaiting the default model with a fallback",
         {kNormalizer, kHelper, kFallbackHelper, kFallbackModel},
         {},
         false,
         nullptr,
         true,
         true},
        {"downloading without a fallback", {kNormalizer, kHelper}, {}, false, "speech_model_downloading"},
        {"fallback helper without its model",
         {kNormalizer, kHelper, kFallbackHelper},
         {},
         false,
         "speech_model_downloading"},
        {"fallback model without its helper",
         {kNormalizer, kHelper, kFallbackModel, "parakeet-ultra/a"},
         {},
         false,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        installation.storeHasModel = c.storeHasModel;
        for (const char* file : c.files) installation.add(file);
        const auto configuration =
            SpeechConfiguration::installed(c.environment, installation.resources, installation.store());
        if (c.code) {
            ASSERT_FALSE(configuration);
            EXPECT_EQ(configuration.error().code, c.code);
            continue;
        }
        ASSERT_TRUE(configuration) << configuration.error().log_line();
        EXPECT_EQ(configuration->fallback.has_value(), c.fallback);
        EXPECT_EQ(configuration->awaitingDefaultModel, c.awaiting);
        if (c.fallback) {
            EXPECT_EQ(configuration->fallback->engineIdentity, SpeechConfiguration::fallbackEngineIdentity);
            EXPECT_EQ(configuration->fallback->modelIdentity, SpeechConfiguration::fallbackModelIdentity);
        }
        // Both the store row and the awaiting row expect storeEntry, as the fixture answers both
        // questions with it. The other rows with storeHasModel set fail before this point; a new
        // row that resolves from the resources folder must leave it false.
        if (c.awaiting || c.storeHasModel) {
            EXPECT_EQ(configuration->primary.model, installation.storeEntry);
        }
    }
}

TEST(SpeechConfiguration, EnvironmentWinsOverResources) {
    Installation installation;
    for (const char* file : {kNormalizer, kHelper, "parakeet-ultra/a"}) installation.add(file);
    // The helper and the model also exist in the resources folder, so these paths can win only
    // through the variables.
    const fs::path elsewhere = installation.folder.write("dev/helper", "x");
    // The variable must name the model's folder, hence the parent of the file written.
    const fs::path model = installation.folder.write("dev/model/a", "x").parent_path();
    const auto configuration = SpeechConfiguration::installed(
        {{"TESSARY_SPEECH_HELPER", elsewhere.string()}, {"TESSARY_SPEECH_MODEL", model.string()}},
        installation.resources, installation.store());
    ASSERT_TRUE(configuration) << configuration.error().log_line();
    EXPECT_EQ(configuration->primary.helper, elsewhere);
    EXPECT_EQ(configuration->primary.model, model);
}

// The install rules and the lookup read one table: what `cmake --install` lays out, the lookup finds.
TEST(SpeechConfiguration, AnInstallationFindsItsOwnParts) {
    const test_support::TemporaryFolder prefix("tessary-install");
    platform::SpawnRequest install;
    install.program = TESSARY_CMAKE_PROGRAM;
    // Lets cmake's own error messages reach the test's output when the install fails.
    install.errors = platform::ErrorOutput::inherit;
    install.arguments = {"--install", TESSARY_BUILD_FOLDER, "--prefix", prefix.path().string(), "--component",
                         "speech"};
    const auto status = platform::run_to_end(install);
    ASSERT_TRUE(status) << status.error().message();
    ASSERT_EQ(*status, 0);

    const fs::path resources = prefix.path() / installed::resourcesFolder;
    // Any existing path passes the model check, so the prefix folder will do. With the model
    // named, the empty DefaultModelPlace is not asked.
    const Environment only_a_model{{"TESSARY_SPEECH_MODEL", prefix.path().string()}};
    const auto configuration = SpeechConfiguration::installed(only_a_model, resources, DefaultModelPlace{});
    ASSERT_TRUE(configuration) << configuration.error().log_line();
    EXPECT_EQ(configuration->normalizer, resources / installed::normalizer);
    EXPECT_EQ(configuration->primary.helper, resources / installed::speechHelper);
    // The lookup tests existence alone; this also requires that the installed programs can be
    // executed.
    for (const fs::path& program : {configuration->normalizer, configuration->primary.helper})
        EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;
}

}  // namespace
}  // namespace tessary::speech
