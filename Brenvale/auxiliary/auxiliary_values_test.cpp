// The enhancer's model choice and errors, and the output capacity of the small speech-synthesis model.

#include "Brenvale/auxiliary/local_vqe_config.hpp"
#include "Brenvale/model-hub/model_names_other.hpp"
#include "Brenvale/model-hub/repo.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessary::brenvale {
namespace {

// Parsing has to be exact: a change of case, an inner or trailing space, or empty text must give
// nothing rather than the nearest value.
TEST(LocalVqeValues, RawValuesParseOnlyOnExactMatch) {
    struct Case {
        std::string_view text;
        std::optional<LocalVqeVariant> variant;
        std::optional<LocalVqeChunk> chunk;
    };
    // Each text goes to both parsers, so a valid variant such as "v1.3" must also be refused as a
    // chunk, and "16ms" as a variant.
    const Case cases[] = {
        {"v1.3", LocalVqeVariant::v13, std::nullopt},
        {"v1.2", LocalVqeVariant::v12, std::nullopt},
        {"16ms", std::nullopt, LocalVqeChunk::realtime16ms},
        {"256ms", std::nullopt, LocalVqeChunk::batch256ms},
        {"V1.3", std::nullopt, std::nullopt},
        {"16 ms", std::nullopt, std::nullopt},
        {"256MS", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"v1.3 ", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The trace adds the text to a failure message, since all rows share the same two
        // expectations.
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(local_vqe_variant_from_raw_value(c.text), c.variant);
        EXPECT_EQ(local_vqe_chunk_from_raw_value(c.text), c.chunk);
    }
    // Every case comes back from its own raw value, in table order.
    ASSERT_EQ(kAllLocalVqeVariants.size(), 2U);
    // The order of the list is part of what is checked here, with v1.3 ahead of v1.2.
    EXPECT_EQ(kAllLocalVqeVariants[0], LocalVqeVariant::v13);
    // The round trip ties rawValue to the parser: changing the spelling in just one of them fails
    // here.
    for (LocalVqeVariant variant : kAllLocalVqeVariants)
        EXPECT_EQ(local_vqe_variant_from_raw_value(rawValue(variant)), variant);
    EXPECT_EQ(kAllLocalVqeChunks[0], LocalVqeChunk::realtime16ms);
    for (LocalVqeChunk chunk : kAllLocalVqeChunks) EXPECT_EQ(local_vqe_chunk_from_raw_value(rawValue(chunk)), chunk);
}

// Samples per call are frames per call times 256: 1 × 256 = 256 and 16 × 256 = 4096. The durations
// in the names fit these counts at 16,000 samples per second, as 256 / 16,000 is 16 ms and 4096 /
// 16,000 is 256 ms.
TEST(LocalVqeValues, ChunksCountWholeFramesOf256Samples) {
    EXPECT_EQ(framesPerCall(LocalVqeChunk::realtime16ms), 1);
    EXPECT_EQ(samplesPerCall(LocalVqeChunk::realtime16ms), 256);
    EXPECT_EQ(framesPerCall(LocalVqeChunk::batch256ms), 16);
    EXPECT_EQ(samplesPerCall(LocalVqeChunk::batch256ms), 4096);
}

// Covers the full two-by-two grid of variants and chunks. The file name and the key are written
// out as literals, so a changed naming scheme shows up here instead of as a model that cannot be
// found.
TEST(LocalVqeValues, EachConfigurationSelectsOneModelOfTheRepository) {
    struct Case {
        LocalVqeVariant variant;
        LocalVqeChunk chunk;
        std::string_view file;
        std::string_view key;
    };
    const Case cases[] = {
        {LocalVqeVariant::v13, LocalVqeChunk::batch256ms, "localvqe-v1.3-4.8M-256ms.mlmodelc", "v1.3-256ms"},
        {LocalVqeVariant::v13, LocalVqeChunk::realtime16ms, "localvqe-v1.3-4.8M-16ms.mlmodelc", "v1.3-16ms"},
        {LocalVqeVariant::v12, LocalVqeChunk::batch256ms, "localvqe-v1.2-1.3M-256ms.mlmodelc", "v1.2-256ms"},
        {LocalVqeVariant::v12, LocalVqeChunk::realtime16ms, "localvqe-v1.2-1.3M-16ms.mlmodelc", "v1.2-16ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file));
        // The compute units are the same in every row, so the expected file and key vary with the
        // variant and the chunk alone.
        const LocalVqeConfig config{c.variant, c.chunk, model_runtime::ComputeUnits::all};
        EXPECT_EQ(config.modelFile(), c.file);
        EXPECT_EQ(config.variantKey(), c.key);
        // Fetching the repository with the key asks for exactly that one model.
        EXPECT_EQ(ModelNames::LocalVQE::requiredModels(config.variantKey()), name_set({c.file}));
    }
    // These strings identify the repository, its revision and its local folder; a change to one of
    // them has to be made here as well.
    EXPECT_EQ(rawValue(Repo::localVqe), "Vandrel/localvqe-coreml");
    EXPECT_EQ(revision(Repo::localVqe), "main");
    EXPECT_EQ(folderName(Repo::localVqe), "localvqe");

    // Pins the configuration callers get without choosing: v1.3, the 256 ms chunk and the CPU
    // alone, unlike the compute units used in the rows above.
    const LocalVqeConfig defaults = LocalVqeConfig::defaultConfig();
    EXPECT_EQ(defaults.modelFile(), "localvqe-v1.3-4.8M-256ms.mlmodelc");
    EXPECT_EQ(samplesPerCall(defaults.chunk), 4096);
    EXPECT_EQ(defaults.computeUnits, model_runtime::ComputeUnits::cpu_only);
}

// The messages are compared in full, so wording, punctuation and the order of the inserted values
// are all fixed. For the mismatch, the first argument is the microphone count and the second the
// reference count.
TEST(LocalVqeValues, ErrorsDescribeThemselves) {
    EXPECT_EQ(LocalVqeError::lengthMismatch(480, 320).errorDescription(),
              "LocalVQE mic (480) and reference (320) sample counts differ");
    EXPECT_EQ(LocalVqeError::modelLoadingFailed("no file").errorDescription(),
              "Failed to load LocalVQE model: no file");
    EXPECT_EQ(LocalVqeError::modelProcessingFailed("no output").errorDescription(),
              "LocalVQE processing failed: no output");
    EXPECT_EQ(LocalVqeError::notInitialized().errorDescription(), "LocalVQE not initialized");
    // The same two counts swapped must compare unequal, so equality has to look at the values and
    // their positions, not just at the kind of error.
    EXPECT_NE(LocalVqeError::lengthMismatch(480, 320), LocalVqeError::lengthMismatch(320, 480));
}

// Checks the capacity list, its parser, the bucket sizes and the files to fetch together, because
// a capacity works only when the buckets match the models that are loaded.
TEST(ChatterboxNanoOutputCapacityValues, CasesBucketsAndFileSets) {
    // An assertion that stops the test, because the next two lines index the list and must not run
    // if it is shorter.
    ASSERT_EQ(kAllChatterboxNanoOutputCapacities.size(), 2U);
    EXPECT_EQ(kAllChatterboxNanoOutputCapacities[0], ChatterboxNanoOutputCapacity::standard);
    EXPECT_EQ(kAllChatterboxNanoOutputCapacities[1], ChatterboxNanoOutputCapacity::extended);
    // Raw values are lower case without padding, so each of these near misses has to be refused.
    for (std::string_view text : {"Standard", "Extended", "", "standard ", "EXTENDED"}) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(chatterbox_nano_output_capacity_from_raw_value(text), std::nullopt);
    }

    struct Case {
        ChatterboxNanoOutputCapacity capacity;
        std::string_view raw;
        std::int64_t flow;
        std::int64_t mel;
        NameSet files;
    };
    // Both capacities share the two T3Nano files and differ in the FlowMean and HiFT ones. In each
    // row the mel bucket is twice the flow bucket: 500 to 1000, and 1000 to 2000.
    const Case cases[] = {
        {ChatterboxNanoOutputCapacity::standard, "standard", 500, 1000,
         name_set({"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                   "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"})},
        {ChatterboxNanoOutputCapacity::extended, "extended", 1000, 2000,
         name_set({"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                   "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.raw));
        EXPECT_EQ(rawValue(c.capacity), c.raw);
        EXPECT_EQ(chatterbox_nano_output_capacity_from_raw_value(c.raw), c.capacity);
        EXPECT_EQ(flowTokenBucket(c.capacity), c.flow);
        EXPECT_EQ(melFrameBucket(c.capacity), c.mel);
        // Whole sets are compared, so an extra file fails just as a missing one does.
        const NameSet files = ModelNames::ChatterboxNano::requiredModels(c.capacity);
        EXPECT_EQ(files, c.files);
        // The flow file carries the token bucket, the vocoder file the mel-frame bucket.
        EXPECT_TRUE(files.contains("FlowMean-N" + std::to_string(flowTokenBucket(c.capacity)) + "-fp16.mlmodelc"));
        // Rebuilding the name from the bucket function links the two: for the standard capacity,
        // 1000 must lead to "HiFT-T1000-fp16.mlmodelc". A bucket changed without its model file
        // fails here.
        EXPECT_TRUE(files.contains("HiFT-T" + std::to_string(melFrameBucket(c.capacity)) + "-fp16.mlmodelc"));
    }
}

}  // namespace
}  // namespace tessary::brenvale
