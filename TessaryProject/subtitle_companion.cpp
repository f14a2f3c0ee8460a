/*
 * Finds the SRT files beside a source file, reads at most one of them while watching for changes,
 * and converts what was seen to JSON and back. A binding holds one candidate per suffix, with a
 * stamp if something exists under that name. CollectionCompanion::read takes a binding, reads the
 * first regular file in it, then takes a second binding and compares the two, so the returned data
 * belongs to the returned binding. In JSON the source path is a percent-encoded file URL. A
 * separate helper flushes collected files and folders to disk.
 */
#include "TessaryProject/subtitle_companion.hpp"

#include "TessaryProject/file_hash.hpp"
#include "base/hex.hpp"
#include "base/try.hpp"
#include "platform/file_status.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tessary::project {

namespace {

// The order is the preference: when both names exist as regular files, the first is read. On a
// file system that ignores case, both can name the same file.
constexpr std::string_view kSuffixes[] = {"srt", "SRT"};
constexpr size_t kReadPieceBytes = 16'384;

StoreError inspect_failed() {
    return StoreError{"collection_companion_unavailable",
                      "SRT companions could not be inspected. Project links and original files were preserved."};
}
StoreError unreadable() {
    return StoreError{"collection_companion_unavailable",
                      "An SRT companion could not be read safely. Project links and original files were preserved."};
}
StoreError too_large() {
    return StoreError{"collection_companion_limit",
                      "Collect Assets supports SRT companions up to 256 KiB. Project links and original files were "
                      "preserved."};
}
StoreError invalidSubtitleRecord(std::string_view what) {
    return StoreError{"invalid_record", "A stored SRT companion record is damaged (" + std::string(what) + ")."};
}

// The mode carries the file type as well as the permissions, so a stamp can later be tested for a
// regular file, and a permission change counts as a change.
CompanionStamp stamp_of(const struct stat& status) {
    return CompanionStamp{SourceStamp::from_status(status), static_cast<std::uint16_t>(status.st_mode)};
}

// The open file still has the status the binding recorded.
bool still_matches(int fd, const CompanionStamp& stamp) {
    // Asks the descriptor, not the path, so a file swapped in under the same name cannot answer
    // for the open one. A failed status counts as a mismatch.
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    return stamp_of(status) == stamp;
}

// The slash is kept so that path separators stay readable in the URL. Bytes above 127 fall outside
// every range and are escaped.
bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

std::filesystem::path companion_path(const std::filesystem::path& source, std::string_view suffix) {
    std::filesystem::path path = source;
    // Only the last extension is replaced, and the dot is added here: "talk.v2.mp4" gives
    // "talk.v2.srt", and "talk" gives "talk.srt".
    path.replace_extension(std::string(suffix));
    return path;
}

Result<CompanionBinding::Candidate> CompanionBinding::candidate(std::string_view suffix,
                                                                const std::filesystem::path& source) {
    auto status = platform::inspect(companion_path(source, suffix));
    // A failed inspection is an error, while a missing file is a valid candidate without a stamp.
    // Mixing them up would make an unreadable folder look like one without companions.
    if (!status) return std::unexpected(inspect_failed());
    Candidate candidate{std::string(suffix), std::nullopt};
    if (*status) candidate.stamp = stamp_of(**status);
    return candidate;
}

Result<CompanionBinding> CompanionBinding::of(const std::filesystem::path& source) {
    CompanionBinding binding{source, {}};
    // Missing names are kept too, so comparing two bindings also reveals a companion that appeared
    // in between.
    for (std::string_view suffix : kSuffixes) binding.candidates.push_back(TRY(candidate(suffix, source)));
    return binding;
}

Result<CollectionCompanion> CollectionCompanion::read(const std::filesystem::path& source, std::stop_token stop) {
    CompanionBinding binding = TRY(CompanionBinding::of(source));
    // A folder that happens to bear a companion's name is passed over, not reported as an error.
    auto chosen = std::find_if(binding.candidates.begin(), binding.candidates.end(),
                               [](const auto& candidate) { return candidate.stamp && S_ISREG(candidate.stamp->mode); });
    // Having no companion is a success without data. The binding still goes back as a record of
    // what was absent.
    if (chosen == binding.candidates.end()) return CollectionCompanion{std::move(binding), std::nullopt};
    const CompanionStamp stamp = *chosen->stamp;
    if (stamp.source.size > kMaximumBytes) return std::unexpected(too_large());

    // O_NOFOLLOW refuses a link in the last path component, and O_NONBLOCK keeps the open from
    // hanging if a pipe has taken the file's place since the inspection.
    auto fd = platform::open_file(companion_path(source, chosen->suffix), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!fd) return std::unexpected(unreadable());
    // Ties the descriptor to the inspected file, which may have been replaced before the open.
    if (!still_matches(fd->get(), stamp)) return std::unexpected(companion_changed_error());

    std::string data;
    char piece[kReadPieceBytes];
    // Reads up to one byte past the limit, so a file that grew after its size was checked is
    // noticed without being read to its end. With a limit of 256 KiB, 16 full pieces leave a last
    // request for 1 byte.
    while (data.size() <= size_t(kMaximumBytes)) {
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        const size_t want = std::min(kReadPieceBytes, size_t(kMaximumBytes) + 1 - data.size());
        const ssize_t got = ::read(fd->get(), piece, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(store_error(platform::errno_error(platform::Operation::read, source.string())));
        }
        if (got == 0) break;
        data.append(piece, size_t(got));
    }
    // The total must equal the stamped size, which catches a file cut short as well as one that
    // grew.
    if (data.size() > size_t(kMaximumBytes) || std::int64_t(data.size()) != stamp.source.size)
        return std::unexpected(companion_changed_error());
    // Catches a change during the reading that left the size the same but shows in the stamp.
    if (!still_matches(fd->get(), stamp)) return std::unexpected(companion_changed_error());
    // The descriptor says nothing about the names, so the paths are inspected again. This notices
    // a file replaced by a rename, or an "srt" that appeared while "SRT" was being read.
    const CompanionBinding fresh = TRY(CompanionBinding::of(source));
    if (fresh.candidates != binding.candidates) return std::unexpected(companion_changed_error());
    return CollectionCompanion{std::move(binding), std::move(data)};
}

StoreError companion_changed_error() {
    return StoreError{"collection_companion_changed",
                      "An SRT companion changed while collecting assets. Project links and original files were "
                      "preserved. Try again."};
}

Result<void> synchronizeCollected(const std::filesystem::path& path, CollectedKind kind) {
    // O_DIRECTORY makes the open fail if a path given as a folder is something else. Folders need
    // a flush of their own because syncing a file does not guarantee that its directory entry
    // survives a crash.
    const int flags = O_RDONLY | O_NOFOLLOW | (kind == CollectedKind::folder ? O_DIRECTORY : 0);
    auto fd = platform::open_file(path, flags);
    if (!fd) return std::unexpected(StoreError{"collection_sync", "The collected media could not be synchronized."});
    if (!platform::sync_file(fd->get(), path))
        return std::unexpected(StoreError{"collection_sync",
                                          "The collected media could not be synchronized. Existing references were "
                                          "preserved."});
    return {};
}

std::string file_url_string(const std::filesystem::path& path) {
    std::string url = "file://";
    for (unsigned char c : path.string()) {
        if (is_unreserved(c)) {
            url += char(c);
        } else {
            url += '%';
            hex::append_byte(url, c, hex::Letters::upper);
        }
    }
    return url;
}

std::optional<std::filesystem::path> path_from_file_url(std::string_view url) {
    constexpr std::string_view kScheme = "file://";
    if (!url.starts_with(kScheme)) return std::nullopt;
    url.remove_prefix(kScheme.size());
    if (!url.starts_with('/')) return std::nullopt;
    std::string path;
    for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] != '%') {
            path += url[i];
            continue;
        }
        // Both digits must lie inside the text: in "/%41" the percent sign is at 1 and the last
        // digit at 3, below the size of 4, while "/%4" is refused.
        if (i + 2 >= url.size()) return std::nullopt;
        const int high = hex::digit_value(url[i + 1]), low = hex::digit_value(url[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        path += char(high * 16 + low);
        i += 2;
    }
    // An encoded "%00" would end the path early in system calls, which would then name a different
    // file.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(path);
}

platform::JsonValue to_json(const CompanionStamp& stamp) {
    return platform::JsonValue::Object{{"source", to_json(stamp.source)}, {"mode", std::int64_t(stamp.mode)}};
}

platform::JsonValue to_json(const CompanionBinding::Candidate& candidate) {
    platform::JsonValue::Object object{{"suffix", candidate.suffix}};
    // A missing companion is written without the key. The reader takes a missing key and a null
    // alike as no stamp.
    if (candidate.stamp) object.emplace("stamp", to_json(*candidate.stamp));
    return object;
}

platform::JsonValue to_json(const CompanionBinding& binding) {
    platform::JsonValue::Array candidates;
    for (const auto& candidate : binding.candidates) candidates.push_back(to_json(candidate));
    return platform::JsonValue::Object{{"source", file_url_string(binding.source)},
                                       {"candidates", std::move(candidates)}};
}

Result<CompanionStamp> companion_stamp_from_json(const platform::JsonValue& json) {
    const platform::JsonValue* source = json.find("source");
    const platform::JsonValue* mode = json.find("mode");
    // The upper bound comes before the narrowing to 16 bits, where 0x10000 would otherwise turn
    // into 0.
    if (!source || !mode || !mode->is_unsigned() || mode->as_uint64() > 0xffff)
        return std::unexpected(invalidSubtitleRecord("stamp"));
    return CompanionStamp{TRY(source_stamp_from_json(*source)), static_cast<std::uint16_t>(mode->as_uint64())};
}

Result<CompanionBinding> companion_binding_from_json(const platform::JsonValue& json) {
    const platform::JsonValue* source = json.find("source");
    const platform::JsonValue* candidates = json.find("candidates");
    if (!source || !source->is_string() || !candidates || !candidates->is_array())
        return std::unexpected(invalidSubtitleRecord("binding"));
    auto path = path_from_file_url(source->as_string());
    if (!path) return std::unexpected(invalidSubtitleRecord("source URL"));
    CompanionBinding binding{std::move(*path), {}};
    // Candidates keep their stored order, which matters because bindings are compared element by
    // element. One damaged entry refuses the whole binding.
    for (const platform::JsonValue& item : candidates->as_array()) {
        const platform::JsonValue* suffix = item.find("suffix");
        if (!suffix || !suffix->is_string()) return std::unexpected(invalidSubtitleRecord("suffix"));
        CompanionBinding::Candidate candidate{suffix->as_string(), std::nullopt};
        const platform::JsonValue* stamp = item.find("stamp");
        if (stamp && !stamp->is_null()) candidate.stamp = TRY(companion_stamp_from_json(*stamp));
        binding.candidates.push_back(std::move(candidate));
    }
    return binding;
}

}  // namespace tessary::project
