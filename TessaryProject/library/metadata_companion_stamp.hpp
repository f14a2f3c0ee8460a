#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessary::project {

// What the subtitle companions beside a source ("<name>.srt", "<name>.SRT": the source's path with its extension
// replaced) looked like at one moment, so that metadata read with them is trusted only while none appeared,
// disappeared or changed. Taken without following links and without opening the companions.
struct MetadataCompanionStamp {
    // "metadata-companions-v1", then "none" when neither companion exists; otherwise the source's lexically
    // normal path and, per extension ("srt", then "SRT"), the entry
    // "<ext>:<device>:<inode>:<size>:<mode>:<uid>:<gid>:<mtime s>:<mtime ns>:<ctime s>:<ctime ns>:<readable>"
    // (readable: 0, the errno of a refused read access, or -1 for what is not a regular file), or
    // "<ext>:error:<errno>" when the companion cannot be inspected. These texts are hashed into the companion
    // identity that cached details carry, so their form is fixed.
    std::vector<std::string> components;

    // Never fails: what cannot be inspected is recorded as such.
    [[nodiscard]] static MetadataCompanionStamp of(const std::filesystem::path& source);

    friend bool operator==(const MetadataCompanionStamp&, const MetadataCompanionStamp&) = default;
};

}  // namespace tessary::project
