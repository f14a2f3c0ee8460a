#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::media::detail {

// What a still image's headers say, read without decoding a pixel: its type by content (the identifiers
// "public.jpeg", "public.png", "public.heic", "public.heif"), its stored pixel size, how many images it holds
// (animation frames of an APNG, top-level images of a HEIF) and its Exif orientation number if any.
struct StillImageHeader {
    std::string type{};
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    std::int64_t imageCount = 1;
    std::optional<std::int64_t> orientation{};
};

// Nothing when the file is not a readable JPEG, PNG, HEIC or HEIF or its headers lack a pixel size.
[[nodiscard]] std::optional<StillImageHeader> read_still_image_header(const std::filesystem::path& path);

// The orientation tag (0x0112) of IFD0 in an Exif TIFF block ("II*\0" or "MM\0*" first); nothing when absent
// or not a number.
[[nodiscard]] std::optional<std::int64_t> exif_orientation(std::string_view tiff);

}  // namespace tessary::media::detail
