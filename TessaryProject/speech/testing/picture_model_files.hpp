#pragma once

// The generated picture model as a conversion would publish it, for the picture model's tests: both towers as
// packages, the tokenizer, a config and a README, and the pin table of those files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "TessaryMedia/picture/testing/picture_towers.hpp"
#include "TessaryProject/speech/picture_model.hpp"
#include "platform/sha256.hpp"
#include "test-support/files.hpp"

namespace tessary::speech::testing {

inline constexpr const char* kPictureRevision = "0123456789abcdef0123456789abcdef01234567";

// Writes the files into `folder` and pins them (sizes and digests) under `hub`.
inline PicturePins generated_picture_model(const std::filesystem::path& folder,
                                           const std::string& hub = "https://hub.example") {
    const std::filesystem::path image = folder / "siglip2-base-patch16-256-image.mlpackage";
    const std::filesystem::path text = folder / "siglip2-base-patch16-256-text.mlpackage";
    EXPECT_TRUE(media::testing::writeImageTower(image, model_runtime::DataType::float16, {1, 3, 16, 16}));
    EXPECT_TRUE(media::testing::writeTextTower(text, {1, 4}));
    test_support::write_file(folder / "tokenizer.json", media::testing::kTowerTokenizer);
    test_support::write_file(folder / "config.json", "{}");
    test_support::write_file(folder / "README.md", "Generated for tests.\n");
    PicturePins pins{hub, "tessary/picture-test", kPictureRevision, {}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = test_support::read_file(entry.path());
        pins.files.push_back({std::filesystem::relative(entry.path(), folder).generic_string(),
                              static_cast<std::int64_t>(bytes.size()), platform::sha256_hex(bytes)});
    }
    std::ranges::sort(pins.files, {}, &PicturePinnedFile::path);
    return pins;
}

}  // namespace tessary::speech::testing
