#pragma once

#include "TessaryMedia/metadata_value_converters.hpp"

#include <filesystem>
#include <optional>

namespace tessary::media {

// The properties of a still image's first image, read from its Exif, IPTC, XMP and colour profile without
// decoding a pixel, in the shape the still-image metadata reader reads: "PixelWidth", "PixelHeight",
// "Orientation" and "ProfileName" at the top; the IFD0 tags in "{TIFF}", the Exif IFD in "{Exif}", GPS
// (degrees as decimal numbers, the "GPS" prefix dropped) in "{GPS}", IPTC datasets in "{IPTC}" and XMP
// properties ("dc:title") in "{XMP}". Exiv2 reads JPEG, PNG, TIFF and DNG; libheif opens HEIC and HEIF and
// exiv2 decodes the blocks it finds. Nothing when the file is not a readable image.
[[nodiscard]] std::optional<PropertyDictionary> read_image_properties(const std::filesystem::path& path);

// The description of an ICC profile ("sRGB IEC61966-2.1"), from its "desc" tag (ASCII or multi-localised).
[[nodiscard]] std::optional<std::string> icc_profile_name(std::string_view profile);

}  // namespace tessary::media
