// Model folder verification against the build's scripted pack and its pins.
#include "speech-helper/parakeet_artifacts.hpp"
#include TESSARY_SPEECH_PINS_HEADER
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace tessary::speech_helper {
namespace {

namespace fs = std::filesystem;

// Runs each case on its own fresh copy of the scripted pack, so one case's damage cannot reach the
// next, and compares the whole error, sentence included.
TEST(ParakeetArtifacts, FolderRefusals) {
    test_support::TemporaryFolder folder("parakeet-artifacts");
    const std::string mismatch = "The model does not match the pinned Parakeet artifact: ";
    const std::string unpinned = "The Parakeet model directory contains an unpinned file: ";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string want;  // empty: verified
    };
    // Extra folders pass because the walk enters folders without looking them up in the pins. An
    // extra file or link fails even when hidden, since the listing includes dot files.
    const Case cases[] = {
        {"as built", [](const fs::path&) {}, ""},
        {"an extra empty folder", [](const fs::path& m) { fs::create_directory(m / "Extra.mlmodelc"); }, ""},
        {"a hidden extra file", [](const fs::path& m) { std::ofstream(m / ".DS_Store") << "x"; },
         unpinned + ".DS_Store"},
        {"a link inside", [](const fs::path& m) { fs::create_symlink(m / "README.md", m / "Encoder.mlmodelc/alias"); },
         unpinned + "alias"},
        {"a pinned file replaced by a link",
         [](const fs::path& m) {
             // The pinned bytes move into a folder that sorts before README.md, so the walk meets
             // the moved regular file first and names it by its relative path. It never gets as
             // far as the link.
             fs::rename(m / "README.md", m / "Decoder.mlmodelc/README.md");
             fs::create_symlink(m / "Decoder.mlmodelc/README.md", m / "README.md");
         },
         unpinned + "Decoder.mlmodelc/README.md"},
        {"one byte changed",
         [](const fs::path& m) {
             // Opening for both reading and writing keeps the rest of the file, so the size still
             // matches and only the digest can reveal the change.
             std::fstream file(m / "Encoder.mlmodelc/weights/weight.bin",
                               std::ios::in | std::ios::out | std::ios::binary);
             char byte = 0;
             file.read(&byte, 1);
             // The read moved the shared file position to 1; without the seek the second byte
             // would be overwritten instead.
             file.seekp(0);
             // Flipping the lowest bit gives a different byte whatever the value was.
             byte = char(byte ^ 1);
             file.write(&byte, 1);
         },
         mismatch + "Encoder.mlmodelc/weights/weight.bin"},
        {"truncated", [](const fs::path& m) { fs::resize_file(m / "parakeet_vocab.json", 10); },
         mismatch + "parakeet_vocab.json"},
        {"missing", [](const fs::path& m) { fs::remove(m / "README.md"); },
         "The Parakeet model directory is incomplete."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path model = folder.path() / c.name;
        fs::copy(TESSARY_SPEECH_SCRIPTED_PACK, model, fs::copy_options::recursive);
        c.change(model);
        const auto verified = ParakeetArtifacts::verify(model, scriptedPackModel());
        if (c.want.empty()) {
            ASSERT_TRUE(verified) << verified.error().message();
            // Folders get no fingerprint, so the case with an extra folder also yields 19.
            EXPECT_EQ(verified->size(), kPinnedFileCount);
        } else {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error(), HelperError(SpeechFailure::integrity(c.want)));
        }
    }
    // A folder reached through a link verifies; a missing one is refused.
    fs::create_directory_symlink(folder.path() / "as built", folder.path() / "linked");
    // Relies on the loop above having left the unchanged "as built" copy in place.
    EXPECT_TRUE(ParakeetArtifacts::verify(folder.path() / "linked", scriptedPackModel()));
    EXPECT_EQ(ParakeetArtifacts::verify(folder.path() / "absent", scriptedPackModel()).error(),
              HelperError(SpeechFailure::integrity("The Parakeet model directory is missing.")));
}

// The device number needs more than 32 bits, so a narrowed field would fail the first expectation.
// The second number shares its low 16 bits, and nothing else in the status differs.
TEST(FileFingerprint, KeepsTheWholeDevice) {
    struct stat status {};
    status.st_dev = dev_t(0x1234'5678'9abcULL);
    status.st_mode = S_IFREG | 0644;
    const FileFingerprint fingerprint = FileFingerprint::of(status);
    EXPECT_EQ(fingerprint.stamp.device, 0x1234'5678'9abcULL);
    status.st_dev = dev_t(0x9abcULL);
    EXPECT_NE(FileFingerprint::of(status), fingerprint);
}

}  // namespace
}  // namespace tessary::speech_helper
