/*
 * Supplies the Parakeet side of the general folder check: the table of expected files and the
 * sentences a failed check is reported with. The table is passed to `verify` as an argument, so
 * the same check and wording serve the shipping pins and the tests' scripted ones. Walking,
 * hashing and comparing are left to verify_pinned_folder.
 */
#include "speech-helper/parakeet_artifacts.hpp"

#include "TessaryProject/speech/speech_configuration.hpp"

namespace tessary::speech_helper {

// The function-local static is built once, on the first call, and lives until the program ends, so
// callers may keep the reference. Dropping an entry would still compile: the array would then end
// in a pin with an empty path, which no file can match.
const PinnedModel& shipping_parakeet_model() {
    // The published pack's sizes and digests are not recorded yet: until they are, every file is refused.
    static const PinnedModel model{speech::SpeechConfiguration::engineIdentity,
                                   speech::SpeechConfiguration::modelIdentity,
                                   {{{"Decoder.mlmodelc/analytics/coremldata.bin", 0, ""},
                                     {"Decoder.mlmodelc/coremldata.bin", 0, ""},
                                     {"Decoder.mlmodelc/model.mil", 0, ""},
                                     {"Decoder.mlmodelc/weights/weight.bin", 0, ""},
                                     {"Encoder.mlmodelc/analytics/coremldata.bin", 0, ""},
                                     {"Encoder.mlmodelc/coremldata.bin", 0, ""},
                                     {"Encoder.mlmodelc/model.mil", 0, ""},
                                     {"Encoder.mlmodelc/weights/weight.bin", 0, ""},
                                     {"JointDecisionv3.mlmodelc/analytics/coremldata.bin", 0, ""},
                                     {"JointDecisionv3.mlmodelc/coremldata.bin", 0, ""},
                                     {"JointDecisionv3.mlmodelc/model.mil", 0, ""},
                                     {"JointDecisionv3.mlmodelc/weights/weight.bin", 0, ""},
                                     {"Preprocessor.mlmodelc/analytics/coremldata.bin", 0, ""},
                                     {"Preprocessor.mlmodelc/coremldata.bin", 0, ""},
                                     {"Preprocessor.mlmodelc/metadata.json", 0, ""},
                                     {"Preprocessor.mlmodelc/model.mil", 0, ""},
                                     {"Preprocessor.mlmodelc/weights/weight.bin", 0, ""},
                                     {"README.md", 0, ""},
                                     {"parakeet_vocab.json", 0, ""}}}};
    return model;
}

namespace ParakeetArtifacts {

// On success the map holds one entry per pin, keyed by the file's full path below the resolved
// folder, not by the pin's relative path.
HelperResult<std::map<std::string, FileFingerprint>> verify(const std::filesystem::path& directory,
                                                            const PinnedModel& pins) {
    // Members are filled by position and the two callbacks have the same type, so swapping them
    // would compile and report changed files as unpinned.
    const PinnedFolderWords words{
        "The Parakeet model directory is missing.", "The Parakeet model directory contains an unexpected path.",
        [](std::string_view name) {
            return "The Parakeet model directory contains an unpinned file: " + std::string(name);
        },
        [](std::string_view name) {
            return "The model does not match the pinned Parakeet artifact: " + std::string(name);
        },
        "The Parakeet model directory is incomplete."};
    return verify_pinned_folder(directory, pins.files, words);
}

}  // namespace ParakeetArtifacts
}  // namespace tessary::speech_helper
