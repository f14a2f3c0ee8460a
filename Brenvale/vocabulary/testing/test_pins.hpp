#pragma once

// A pin for a repository served by the tests' loopback hub: no revision of the auxiliary models' repositories has
// been checked yet, so the tests pin what the hub serves to run the whole pinned download path.

#include "Brenvale/vocabulary/ctc_models.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "platform/sha256.hpp"

#include <filesystem>
#include <string>
#include <utility>

namespace tessary::brenvale::testing {

inline constexpr const char* kPinnedRevision = "0123456789abcdef0123456789abcdef01234567";

// The revision and the digest of every file below `served` (the repository's folder at that revision).
inline RepositoryPin pinOf(const std::filesystem::path& served, std::string revision = kPinnedRevision) {
    RepositoryPin pin{std::move(revision), {}};
    for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(served))
        if (entry.is_regular_file())
            pin.sha256[std::filesystem::relative(entry.path(), served).string()] =
                platform::sha256_hex(read_text_file(entry.path()).value());
    return pin;
}

}  // namespace tessary::brenvale::testing
