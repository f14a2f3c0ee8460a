#pragma once

#include "TessaryMedia/metadata_value_converters.hpp"
#include "TessaryMedia/source_metadata.hpp"

#include <filesystem>
#include <stop_token>

namespace tessary::media {

// The metadata record of a still image's first image: make, model, software, colour profile, orientation,
// capture date (Exif, else TIFF) and GPS location with still-image provenance, and every readable leaf property
// (at most 128, five levels deep) as an additional field under its slash-separated path. Problems with single
// properties become warnings. An image whose properties cannot be read gives the empty record with the one
// warning "Image metadata could not be loaded; missing fields remain unknown.". Fails only when cancelled.
[[nodiscard]] MediaResult<SourceMetadata> readImageMetadata(const std::filesystem::path& path,
                                                            std::stop_token stop = {});

// The record built from one property dictionary (pure).
[[nodiscard]] SourceMetadata imageMetadata(const PropertyDictionary& properties);

}  // namespace tessary::media
