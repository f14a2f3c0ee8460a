/*
 * Stores and rereads one small JSON file per asset that ties an imported source to a project.
 * fileURL derives the path and makes its folder; read builds on it, and persist and
 * requireUnchanged both go through read before they decide anything. What read hands back is the
 * record plus a receipt, the stamp of the stored file itself, which a caller keeps and later gives
 * to requireUnchanged. No state is held in memory between calls, so the receipt is what reveals a
 * rewrite that left the record equal.
 */
#include "TessaryProject/import/import_source_record.hpp"

#include "TessaryProject/safe_files.hpp"
#include "TessaryProject/subtitle_companion.hpp"
#include "base/try.hpp"
#include "platform/json/json_value.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessary::project {
namespace {

StoreError identity_error(std::string message) { return StoreError{"invalid_import_identity", std::move(message)}; }
StoreError not_bounded() { return identity_error("The imported source identity is not a bounded regular file."); }
StoreError changed_while_read() {
    return identity_error("The imported source identity changed while it was being read.");
}
StoreError changed_identity() {
    return StoreError{
        "changed_source",
        "The original source identity changed while importing. Existing sources and edits were preserved."};
}
StoreError invalidSourceRecord(std::string_view key) {
    return StoreError{"invalid_record", "A stored import identity is damaged (\"" + std::string(key) + "\")."};
}

// The limit is inclusive: 65,536 bytes pass and 65,537 do not. An empty file passes too and is
// left for the JSON parser to refuse.
bool is_bounded_regular(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_size >= 0 && status.st_size <= ImportSourceRecord::kMaximumBytes;
}

// A missing key and a value of another type give the same error, which names the key.
Result<std::string> text_field(const platform::JsonValue& json, std::string_view key) {
    const platform::JsonValue* value = json.find(key);
    if (!value || !value->is_string()) return std::unexpected(invalidSourceRecord(key));
    return value->as_string();
}

}  // namespace

std::filesystem::path resolvedPath(const std::filesystem::path& path) {
    // Dot segments go before links are looked at, so /p/link/../talk.mov becomes /p/talk.mov
    // whatever link points to.
    const std::filesystem::path standard = path.lexically_normal();
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(standard, error);
    return error ? standard : resolved;
}

platform::JsonValue to_json(const ImportSourceRecord& record) {
    platform::JsonValue::Object object{{"version", platform::JsonValue(record.version)},
                                       {"projectID", platform::JsonValue(record.projectID)},
                                       {"assetID", platform::JsonValue(record.assetID)},
                                       {"source", platform::JsonValue(file_url_string(record.source))},
                                       {"stamp", to_json(record.stamp)}};
    // An absent track leaves the key out instead of writing null; the decoder takes both forms as
    // no track.
    if (record.trackID) object.emplace("trackID", platform::JsonValue(*record.trackID));
    return platform::JsonValue(std::move(object));
}

// Checks shape and types only. Whether the version and ids are the expected ones is decided in
// read, which knows the project and asset asked for.
Result<ImportSourceRecord> import_source_record_from_json(const platform::JsonValue& json) {
    if (!json.is_object()) return std::unexpected(invalidSourceRecord("record"));
    ImportSourceRecord record;
    const platform::JsonValue* version = json.find("version");
    if (!version || !version->is_integer()) return std::unexpected(invalidSourceRecord("version"));
    // A number above INT64_MAX does not fit the field, so 9223372036854775808 becomes -1, which
    // read then refuses like any version other than 1.
    record.version = version->is_unsigned() && version->as_uint64() > INT64_MAX ? -1 : version->as_int64();
    record.projectID = TRY(text_field(json, "projectID"));
    record.assetID = TRY(text_field(json, "assetID"));
    const auto source = path_from_file_url(TRY(text_field(json, "source")));
    if (!source) return std::unexpected(invalidSourceRecord("source"));
    record.source = *source;
    if (const platform::JsonValue* track = json.find("trackID"); track && !track->is_null()) {
        if (!track->is_string()) return std::unexpected(invalidSourceRecord("trackID"));
        record.trackID = track->as_string();
    }
    const platform::JsonValue* stamp = json.find("stamp");
    if (!stamp) return std::unexpected(invalidSourceRecord("stamp"));
    record.stamp = TRY(source_stamp_from_json(*stamp));
    return record;
}

// Creates only the last folder: mkdir does not make parents, so .tessary has to exist already or
// the result is write_failed.
Result<std::filesystem::path> ImportSourceRecord::fileURL(const std::filesystem::path& root,
                                                          const std::string& assetID) {
    const std::filesystem::path folder = root / ".tessary" / "import-sources";
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT)
            return std::unexpected(
                StoreError{"read_failed", "The imported source identity could not be inspected.", folder.string()});
        // EEXIST counts as success because another process may create the folder between the lstat
        // and this call.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(
                StoreError{"write_failed", "The imported source identity could not be saved.", folder.string()});
    }
    // Looks again whether the folder was found or just made. lstat does not follow links, so a
    // link to a directory fails S_ISDIR here.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::unexpected(
            StoreError{"unsafe_path", "Imported source identities must remain inside the project.", folder.string()});
    // Hashing keeps the characters of the id, slashes and dots included, out of the path.
    return folder / (digest(assetID) + ".json");
}

Result<std::optional<ImportSourceRecord::Stamped>> ImportSourceRecord::read(const std::filesystem::path& root,
                                                                            const std::string& projectID,
                                                                            const std::string& assetID) {
    // Even a plain read creates the import-sources folder when it is missing, through fileURL.
    const std::filesystem::path path = TRY(fileURL(root, assetID));
    struct stat first {};
    if (::lstat(path.c_str(), &first) != 0) {
        // No file is an ordinary answer, not an error; persist takes it as leave to write.
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(
            StoreError{"read_failed", "The imported source identity could not be inspected.", path.string()});
    }
    if (!is_bounded_regular(first)) return std::unexpected(not_bounded());
    // O_NOFOLLOW makes the open fail if a link has taken the file's place since the lstat, and
    // O_NONBLOCK keeps it from waiting on a pipe put there.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(
            StoreError{"read_failed", "The imported source identity could not be opened safely.", path.string()});
    }
    struct stat opened {};
    // Ties the descriptor to the file inspected by path: if the path was replaced before the open,
    // the stamps differ and the read stops.
    if (::fstat(fd.get(), &opened) != 0 || !is_bounded_regular(opened) ||
        SourceStamp::from_status(opened) != SourceStamp::from_status(first))
        return std::unexpected(not_bounded());
    const SourceStamp receipt = SourceStamp::from_status(opened);

    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(
                StoreError{"read_failed", "The imported source identity could not be read.", path.string()});
        }
        if (count == 0) break;
        bytes.append(buffer, static_cast<size_t>(count));
        // The size was checked before reading, but the file may grow meanwhile. Testing after each
        // append holds bytes to at most 65,536 + 16,384 = 81,920.
        if (bytes.size() > static_cast<size_t>(kMaximumBytes))
            return std::unexpected(identity_error("The imported source identity is too large."));
    }
    struct stat after {};
    struct stat again {};
    // fstat notices a write to the open file, lstat a different file now standing at the path.
    // Both must still match the receipt before the bytes are parsed.
    if (::fstat(fd.get(), &after) != 0 || ::lstat(path.c_str(), &again) != 0 || !S_ISREG(again.st_mode) ||
        SourceStamp::from_status(after) != receipt || SourceStamp::from_status(again) != receipt)
        return std::unexpected(changed_while_read());

    auto json = platform::parse_json(bytes);
    if (!json)
        return std::unexpected(
            StoreError{"invalid_record", "A stored import identity is damaged.", json.error().message});
    ImportSourceRecord record = TRY(import_source_record_from_json(*json));
    if (record.version != 1 || record.projectID != projectID || record.assetID != assetID)
        return std::unexpected(identity_error("The imported source identity belongs to a different project or asset."));
    return Stamped{std::move(record), receipt};
}

// Safe to repeat with the same record: the second call finds an equal one and returns without
// writing, so a receipt taken earlier stays valid.
Result<void> ImportSourceRecord::persist(const std::filesystem::path& root, platform::FolderSync sync) const {
    const auto existing = TRY(read(root, projectID, assetID));
    if (existing) {
        // Equality covers the source's stamp as well, so the same path with a source that has
        // since changed is refused.
        if (existing->record == *this) return {};
        return std::unexpected(StoreError{
            "changed_source", "This import was prepared from a different source file. Use a new import operation."});
    }
    const std::filesystem::path path = TRY(fileURL(root, assetID));
    // Writers share the folder's lock while a temporary of theirs may exist; opening the project takes it alone
    // before it removes the temporaries a killed import left (a writer that cannot lock still writes).
    platform::UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Waits while another holder has the lock exclusively. The lock lasts as long as the
    // descriptor, so folder must stay open until the write below is done.
    if (folder.is_open()) (void)::flock(folder.get(), LOCK_SH);
    auto bytes = platform::write_json(to_json(*this), platform::JsonStyle::compact);
    if (!bytes)
        return std::unexpected(
            StoreError{"write_failed", "The imported source identity could not be saved.", bytes.error().message});
    if (sync == platform::FolderSync::yes) return atomicWrite(*bytes, path);
    if (auto written = platform::write_file_atomically(path, *bytes, 0600, platform::FolderSync::no); !written) {
        // A full disk is the usual reason, and the one the person can act on.
        if (written.error().is_out_of_space())
            return std::unexpected(StoreError{"write_failed",
                                              "The project could not be saved. Check available disk space.",
                                              written.error().message()});
        return std::unexpected(
            StoreError{"write_failed", "The imported source identity could not be saved.", written.error().message()});
    }
    return {};
}

Result<void> ImportSourceRecord::requireUnchanged(const std::filesystem::path& root,
                                                  const SourceStamp& receiptStamp) const {
    auto found = read(root, projectID, assetID);
    if (!found) {
        // Cancellation keeps its own code so a caller can tell it from a changed file; other read
        // errors, such as damage or a replaced file, all become changed_source.
        if (found.error().code == "cancelled") return std::unexpected(found.error());
        return std::unexpected(changed_identity());
    }
    // The empty test comes first because the other two dereference the record. The receipt
    // comparison catches a file rewritten with the same content.
    if (!*found || (*found)->record != *this || (*found)->receiptStamp != receiptStamp)
        return std::unexpected(changed_identity());
    return {};
}

}  // namespace tessary::project
