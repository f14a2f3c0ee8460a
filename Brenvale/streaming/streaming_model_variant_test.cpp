// The catalogue of streaming engines and the engines it builds.
#include "Brenvale/streaming/streaming_model_variant.hpp"
#include "Brenvale/asr/unified_asr_manager.hpp"
#include "Brenvale/nemotron/streaming_nemotron_asr_manager.hpp"
#include "Brenvale/streaming/streaming_eou_asr_manager.hpp"
#include "Brenvale/streaming/streaming_unified_asr_manager.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tessary::brenvale {
namespace {

namespace Variants = StreamingModelVariants;
using V = StreamingModelVariant;

// Checks the catalogue against a second, hand-written copy, so a change to the production table
// has to be repeated here on purpose. For each variant it then builds an engine and checks its
// class and, where the class exposes them, its settings.
TEST(StreamingModelVariant, CatalogueAndEngines) {
    // The three optionals also steer the engine checks below: the one that is set names the
    // expected class, and none set means the offline manager.
    struct Case {
        V variant;
        const char* rawValue;
        const char* displayName;
        Repo repo;
        std::optional<StreamingChunkSize> eou;
        std::optional<NemotronChunkSize> nemotron;
        std::optional<std::pair<std::int64_t, std::int64_t>> unified;  // chunk, right frames
    };
    // Kept in the order of allCases, because the loop compares the two by index.
    const Case cases[] = {
        {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", Repo::parakeetEou160,
         StreamingChunkSize::ms160, std::nullopt, std::nullopt},
        {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", Repo::parakeetEou320,
         StreamingChunkSize::ms320, std::nullopt, std::nullopt},
        {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", Repo::parakeetEou1280,
         StreamingChunkSize::ms1280, std::nullopt, std::nullopt},
        {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", Repo::nemotronStreaming2240, std::nullopt,
         NemotronChunkSize::ms2240, std::nullopt},
        {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", Repo::nemotronStreaming1120, std::nullopt,
         NemotronChunkSize::ms1120, std::nullopt},
        {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", Repo::nemotronStreaming560, std::nullopt,
         NemotronChunkSize::ms560, std::nullopt},
        {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", Repo::parakeetUnified,
         std::nullopt, std::nullopt, std::pair{13, 13}},
        {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", Repo::parakeetUnified,
         std::nullopt, std::nullopt, std::pair{7, 7}},
        {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", Repo::parakeetUnified,
         std::nullopt, std::nullopt, std::pair{2, 2}},
        {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", Repo::parakeetUnified,
         std::nullopt, std::nullopt, std::pair{7, 1}},
        {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
         Repo::parakeetUnified, std::nullopt, std::nullopt, std::nullopt},
    };
    // Fatal on a mismatch, since the loop indexes allCases by the length of cases and could
    // otherwise read past its end.
    ASSERT_EQ(std::size(Variants::allCases), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Adds the variant's name to each failure message, as all variants share the same
        // assertions.
        SCOPED_TRACE(c.rawValue);
        EXPECT_EQ(Variants::allCases[i], c.variant);
        EXPECT_EQ(Variants::rawValue(c.variant), c.rawValue);
        // With the check above, this proves the round trip from variant to text and back.
        EXPECT_EQ(Variants::fromRawValue(c.rawValue), c.variant);
        EXPECT_EQ(Variants::displayName(c.variant), c.displayName);
        EXPECT_EQ(Variants::repo(c.variant), c.repo);
        EXPECT_EQ(Variants::eouChunkSize(c.variant), c.eou);
        EXPECT_EQ(Variants::nemotronChunkSize(c.variant), c.nemotron);
        const auto unified = Variants::unifiedConfig(c.variant);
        // Fatal, so that c.unified may be dereferenced whenever unified holds a value.
        ASSERT_EQ(unified.has_value(), c.unified.has_value());
        if (unified) {
            // The extra parentheses keep the comma inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ((std::pair{unified->chunkFrames, unified->rightFrames}), *c.unified);
            EXPECT_EQ(unified->leftFrames, 70);
            EXPECT_EQ(unified->decoderLayers, 2);
            EXPECT_EQ(unified->blankIdx, 1024);
            // Ties the geometry to the number in the name: 2 + 2 frames of 80 ms make 320 ms, and
            // 7 + 7 make 1120 ms.
            EXPECT_EQ(unified->latencyMs(), (c.unified->first + c.unified->second) * 80);
        }

        // Each engine gets the Part's arguments and a plain configuration of its own.
        const auto manager = Variants::createManager(c.variant);
        ASSERT_TRUE(manager);
        if (c.eou) {
            // The cast gives null for any other class, so it shows which branch createManager
            // took; the assertion after it stops the test before a null pointer is used.
            const auto* eou = dynamic_cast<const StreamingEouAsrManager*>(manager.get());
            ASSERT_TRUE(eou);
            EXPECT_EQ(eou->chunkSize(), *c.eou);
            // A duration in milliseconds, expected to be the same for the 160, 320 and 1280 ms
            // variants.
            EXPECT_EQ(eou->eouDebounceMs(), 1280);
            EXPECT_FALSE(eou->debugFeatures());
            EXPECT_EQ(eou->configuration().compute_units, model_runtime::ComputeUnits::all);
        } else if (c.nemotron) {
            const auto* nemotron = dynamic_cast<const StreamingNemotronAsrManager*>(manager.get());
            ASSERT_TRUE(nemotron);
            EXPECT_EQ(nemotron->requestedChunkSize(), c.nemotron);
            EXPECT_EQ(nemotron->mlConfiguration().compute_units, model_runtime::ComputeUnits::all);
        } else if (c.unified) {
            const auto* engine = dynamic_cast<const StreamingUnifiedAsrManager*>(manager.get());
            ASSERT_TRUE(engine);
            // Compares the engine's whole config with the one unifiedConfig returned, so the
            // fields not checked singly above are covered too.
            EXPECT_EQ(engine->config(), *unified);
            EXPECT_EQ(engine->encoderPrecision(), UnifiedEncoderPrecision::int8);
            EXPECT_EQ(engine->displayName(), c.displayName);
        } else {
            // Only the row with all three optionals empty gets here.
            EXPECT_TRUE(dynamic_cast<const UnifiedAsrManager*>(manager.get())) << "the offline manager, 13/13";
        }
    }
    // Near misses: a known name in another case, a family name instead of a variant name, and
    // empty text.
    for (const char* unknown : {"nemotron-2240MS", "parakeet-unified", ""})
        EXPECT_FALSE(Variants::fromRawValue(unknown));
    EXPECT_EQ(Variants::engineFamilyFromRawValue("parakeet-unified"), Variants::EngineFamily::parakeetUnified);
    EXPECT_EQ(Variants::engineFamily(V::nemotron560ms), Variants::EngineFamily::nemotron);
    // The reverse mix-up: a variant name must not pass as a family name, even though it begins
    // with one.
    EXPECT_FALSE(Variants::engineFamilyFromRawValue("parakeet-unified-320ms"));
}

// Runs on freshly created engines with no load step, so samples are checked even before models are
// there.
TEST(StreamingModelVariant, EveryEngineRefusesSamplesThatAreNoNumbers) {
    std::vector<float> nan(3200, 0.0F);
    // The two bad samples sit at different indices, so the expected messages prove that the real
    // position is reported.
    nan[1234] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> infinite(3200, 0.0F);
    infinite[7] = -std::numeric_limits<float>::infinity();
    for (const V variant : Variants::allCases) {
        SCOPED_TRACE(Variants::rawValue(variant));
        const auto manager = Variants::createManager(variant);
        ASSERT_TRUE(manager);
        const auto refused = manager->appendAudio(nan);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ASRError::Kind::processingFailed);
        EXPECT_EQ(refused.error().errorDescription(),
                  "ASR processing failed: Audio sample 1234 is not a finite number (NaN).");
        // The sample is negative infinity, but the message says just "infinite", without the sign.
        EXPECT_EQ(manager->appendAudio(infinite).error().errorDescription(),
                  "ASR processing failed: Audio sample 7 is not a finite number (infinite).");
        // The same manager accepts finite samples right after two refusals, so a refused buffer
        // doesn't leave it stuck.
        EXPECT_TRUE(manager->appendAudio(std::vector<float>(3200, 0.25F)));
    }
    // The end-of-utterance engine's injected silence lasts a time it can count.
    StreamingEouAsrManager eou({}, StreamingChunkSize::ms320);
    // One value below the range, one just above it, and two that aren't finite. NaN matters most:
    // every ordered comparison with it is false, so a test written as "below 0 or above 3600"
    // would let it through.
    for (const double bad :
         {-0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 3600.5}) {
        SCOPED_TRACE(bad);
        const auto refused = eou.injectSilence(bad);
        ASSERT_FALSE(refused);
        // rfind with position 0 matches only at the start, which makes this a prefix test; the
        // formatted value after the prefix is left out of the comparison.
        EXPECT_EQ(refused.error().errorDescription().rfind("ASR processing failed: Silence must last from 0 to 3600 "
                                                           "seconds (it is ",
                                                           0),
                  0u);
    }
    // A duration within the range is accepted by the engine that has just refused four others.
    EXPECT_TRUE(eou.injectSilence(0.25));
}

}  // namespace
}  // namespace tessary::brenvale
