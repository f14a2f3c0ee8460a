/*
 * Checks model manifests, converts them to and from JSON and derives their entry name and total
 * size. `decode` only extracts the fields and hands them to `create`, which runs `validate` before
 * it builds a manifest, so parsed and hand-made input obey the same rules. Later steps lean on
 * those rules: `totalBytes` adds sizes without an overflow check, and the installer joins file
 * paths to its folders.
 */
#include "QuorvelModels/model_manifest.hpp"

#include "QuorvelModels/detail/model_json.hpp"
#include "QuorvelModels/detail/patterns.hpp"
#include "base/try.hpp"

#include <limits>
#include <unordered_set>

namespace tessary::model_store {
namespace {

// The host of an absolute URL with an authority ("scheme://[user@]host[:port]/..."), or empty.
std::string_view url_host(std::string_view url) {
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view authority = url.substr(scheme_end + 3);
    // The authority ends at the first of these characters or, if there is none, at the end of the
    // URL.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' ends the user part, so "a@b@host" gives "host".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    // A bracketed IPv6 host contains colons itself, so it must be handled before the port is cut
    // off at the first ':'. A missing closing bracket yields an empty host.
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        return close == std::string_view::npos ? std::string_view{} : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

// The comparison is case-sensitive, so "HTTPS:" is refused.
bool is_https_with_host(std::string_view url) { return url.starts_with("https:") && !url_host(url).empty(); }

// `seen` stores views into `file.path`, so the files must stay alive and unchanged as long as the
// set is used.
Result<void> validate_file(const ModelFile& file, std::unordered_set<std::string_view>& seen) {
    if (!is_safe_model_path(file.path)) return std::unexpected(ModelStoreError::unsafePath(file.path));
    if (!seen.insert(file.path).second)
        return std::unexpected(ModelStoreError::invalidManifest("duplicate path " + file.path));
    // Zero is refused as well, so a manifest cannot list an empty file.
    if (file.bytes <= 0 || !detail::is_lower_hex(file.sha256, 64))
        return std::unexpected(ModelStoreError::invalidManifest("invalid size or SHA-256 for " + file.path));
    if (!is_https_with_host(file.url))
        return std::unexpected(ModelStoreError::invalidManifest(file.path + " must use an HTTPS URL"));
    return {};
}

}  // namespace

bool is_safe_model_path(std::string_view path) noexcept {
    if (path.empty() || path.size() > 1024 || path.front() == '/') return false;
    if (path.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string_view component =
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        // An empty component comes from "a//b" or a trailing slash: for "a/" the second round
        // starts at 2, the end of the string. The dot test refuses "." and "..", and hidden names
        // with them.
        if (component.empty() || component.front() == '.') return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Turns the repository into a single folder name: "acme/tiny-model" becomes "acme--tiny-model",
// followed by '@' and the revision.
std::string entry_name_of(std::string_view repository, std::string_view revision) {
    std::string name;
    for (const char c : repository) {
        if (c == '/')
            name += "--";
        else
            name.push_back(c);
    }
    return name + "@" + std::string(revision);
}

Result<void> ModelManifest::validate(std::string_view repository, std::string_view revision,
                                     const std::vector<ModelFile>& files) {
    // "--" is refused because entry names use it for the slash: "a--b/c" and "a/b--c" would both
    // become "a--b--c" and share one entry.
    if (!detail::is_repository(repository) || repository.find("--") != std::string_view::npos)
        return std::unexpected(ModelStoreError::invalidManifest("repository must be owner/name"));
    if (!detail::is_lower_hex(revision, 40))
        return std::unexpected(ModelStoreError::invalidManifest("revision must be a full lowercase commit"));
    if (files.empty()) return std::unexpected(ModelStoreError::invalidManifest("files must not be empty"));
    if (files.size() > kMaximumManifestFiles)
        return std::unexpected(ModelStoreError::invalidManifest("files must not be more than 10000"));
    std::unordered_set<std::string_view> paths;
    paths.reserve(files.size());
    int64_t total = 0;
    for (const ModelFile& file : files) {
        TRY_VOID(validate_file(file, paths));
        // Compares with the room that is left, because adding first could overflow. Sizes are
        // known to be positive here, so the subtraction cannot overflow either.
        if (file.bytes > std::numeric_limits<int64_t>::max() - total)
            return std::unexpected(ModelStoreError::invalidManifest("total size is too large"));
        total += file.bytes;
    }
    // Needs a second pass, since a file may be listed after the paths below it. For "a/b/c" it
    // looks up "a/b" and then "a"; a hit would require one name to be both file and folder on
    // disk.
    for (const ModelFile& file : files) {
        std::string_view parent = file.path;
        for (size_t slash = parent.rfind('/'); slash != std::string_view::npos; slash = parent.rfind('/')) {
            parent = parent.substr(0, slash);
            if (paths.contains(parent))
                return std::unexpected(
                    ModelStoreError::invalidManifest(std::string(parent) + " is both a file and a directory"));
        }
    }
    return {};
}

Result<ModelManifest> ModelManifest::create(std::string repository, std::string revision,
                                            std::vector<ModelFile> files) {
    // Must come before the moves below, which leave the arguments without their contents.
    TRY_VOID(validate(repository, revision, files));
    return ModelManifest(std::move(repository), std::move(revision), std::move(files));
}

Result<ModelManifest> ModelManifest::decode(std::string_view json) {
    const platform::JsonValue document = TRY(detail::parse_json(json));
    TRY_VOID(detail::require_object(document, "manifest"));
    std::string repository = TRY(detail::string_field(document, "repository"));
    std::string revision = TRY(detail::string_field(document, "revision"));
    std::vector<ModelFile> files = TRY(detail::files_field(document, "files"));
    return create(std::move(repository), std::move(revision), std::move(files));
}

// Writes the same three fields that `decode` reads.
std::string ModelManifest::encode() const {
    return detail::json_text(
        platform::JsonValue::Object{
            {"repository", m_repository}, {"revision", m_revision}, {"files", detail::files_to_json(m_files)}},
        platform::JsonStyle::compact);
}

std::string ModelManifest::entryName() const { return entry_name_of(m_repository, m_revision); }

// The plain sum cannot overflow, because `validate` has already bounded it.
int64_t ModelManifest::totalBytes() const noexcept {
    int64_t total = 0;
    for (const ModelFile& file : m_files) total += file.bytes;
    return total;
}

// One digest of zeros marks the whole manifest, even if the other files are pinned. The installer
// asks this before it takes the lock or creates a folder.
bool ModelManifest::isPlaceholder() const noexcept {
    const auto zeros = [](std::string_view digits) { return digits.find_first_not_of('0') == std::string_view::npos; };
    if (zeros(m_revision)) return true;
    for (const ModelFile& file : m_files)
        if (zeros(file.sha256)) return true;
    return false;
}

}  // namespace tessary::model_store
