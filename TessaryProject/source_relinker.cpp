#include "TessaryProject/source_relinker.hpp"

#include "TessaryProject/file_hash.hpp"
#include "platform/directory_listing.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tessary::project {

namespace {

// Canonical composition (NFC) of UTF-8 text; text ICU cannot normalise is kept as it is.
icu::UnicodeString composed(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result = nfc->normalize(text, status);
    return U_FAILURE(status) ? text : result;
}

// Full Unicode lower-case mapping, then NFC, so canonically equivalent names compare equal.
std::string folded_name(const std::string& name) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    text.toLower(icu::Locale::getRoot());
    std::string folded;
    composed(text).toUTF8String(folded);
    return folded;
}

// The NFC scalar sequence of a name: the order in which a folder's entries are examined.
std::u32string sort_key(const std::string& name) {
    const icu::UnicodeString text = composed(icu::UnicodeString::fromUTF8(name));
    std::u32string key;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) key += char32_t(text.char32At(i));
    return key;
}

std::string extension_of(const std::filesystem::path& path) {
    const std::string extension = path.filename().extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

std::filesystem::path standardised(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
    return normal;
}

bool is_readable_regular_file(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> SourceRelinker::find(const model::Asset& asset,
                                                          const std::filesystem::path& projectDirectory,
                                                          std::stop_token stop) {
    if (!asset.contentHash) return std::nullopt;
    std::optional<std::filesystem::path> old;
    if (auto resolved = asset.locator.resolve(projectDirectory)) old = standardised(*resolved);

    const std::filesystem::path nameAsPath(asset.name);
    std::set<std::string> wanted;
    for (const std::string& name : {nameAsPath.filename().string(), old ? old->filename().string() : std::string()}) {
        if (std::string folded = folded_name(name); !folded.empty()) wanted.insert(std::move(folded));
    }
    const std::string wantedExtension = folded_name(extension_of(old ? *old : nameAsPath));

    std::vector<std::filesystem::path> folders;
    const std::filesystem::path project = standardised(projectDirectory);
    for (const auto& folder : {old ? std::optional(old->parent_path()) : std::nullopt, std::optional(project),
                               std::optional(project.parent_path())}) {
        if (!folder) continue;
        const std::filesystem::path normal = standardised(*folder);
        if (std::find(folders.begin(), folders.end(), normal) == folders.end()) folders.push_back(normal);
    }

    std::vector<std::filesystem::path> nameMatches;
    std::vector<std::filesystem::path> extensionMatches;
    for (size_t position = 0; position < folders.size(); ++position) {
        auto listing = platform::list_directory(folders[position]);
        if (!listing) continue;
        std::vector<std::pair<std::u32string, std::string>> entries;
        for (std::string& name : *listing) {
            if (!name.starts_with(".")) entries.emplace_back(sort_key(name), std::move(name));
        }
        if (entries.size() > maximumEntries) continue;
        std::sort(entries.begin(), entries.end());
        for (const auto& [key, name] : entries) {
            const std::filesystem::path entry = folders[position] / name;
            if (old && standardised(entry) == *old) continue;
            if (!is_readable_regular_file(entry)) continue;
            if (wanted.contains(folded_name(name))) {
                nameMatches.push_back(entry);
            } else if (position == 0 && !wantedExtension.empty() &&
                       folded_name(extension_of(name)) == wantedExtension) {
                extensionMatches.push_back(entry);
            }
        }
    }

    nameMatches.insert(nameMatches.end(), extensionMatches.begin(), extensionMatches.end());
    const size_t hashed = std::min(nameMatches.size(), size_t(maximumHashes));
    for (size_t i = 0; i < hashed; ++i) {
        if (stop.stop_requested()) return std::nullopt;
        auto fd = platform::open_file(nameMatches[i], O_RDONLY);
        if (!fd) continue;
        auto hash = fileHash(fd->get(), nameMatches[i], stop);
        if (hash && *hash == *asset.contentHash) return nameMatches[i];
    }
    return std::nullopt;
}

}  // namespace tessary::project
