/*
 * Reduces a source's contents and form to one fixed-length name, equal for equal inputs.
 */
#include "TessaryProject/library/library_key.hpp"

#include "platform/sha256.hpp"

namespace tessary::project {

std::string libraryKey(const model::Asset& asset, const std::string& contentHash) {
    const std::string parts[] = {
        "library-index-v4",
        contentHash,
        asset.kind,
        asset.projection.value_or("flat"),
        std::to_string(asset.duration.value()) + "/" + std::to_string(asset.duration.timescale()),
        std::to_string(asset.width) + "x" + std::to_string(asset.height),
    };
    std::string joined;
    for (const std::string& part : parts) {
        // The separator keeps neighbours apart: without it "ab" and "c" would join like "a" and
        // "bc". An empty later part still gets its separator.
        if (!joined.empty()) joined.push_back('\0');
        joined += part;
    }
    return platform::sha256_hex(joined);
}

std::optional<std::string> sourceIdentity(const model::Asset& asset) {
    if (!asset.contentHash) return std::nullopt;
    return libraryKey(asset, *asset.contentHash);
}

}  // namespace tessary::project
