// Collecting one asset's file into the project's assets folder.
#include "TessaryProject/collect_assets.hpp"

#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/source_stamp.hpp"
#include "TessaryProject/subtitle_companion.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "platform/directory_listing.hpp"
#include "platform/file_status.hpp"
#include "platform/open_file.hpp"
#include "platform/random_uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tessary::project {

namespace {

constexpr size_t kCopyPieceBytes = 1024 * 1024;

StoreError changed_while_inspected() {
    return StoreError{"changed_source",
                      "The linked recording changed while it was being inspected. Import the new recording "
                      "separately; existing timings were preserved."};
}

// Removes the step's own temporary file when the step ends, however it ends.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : m_path(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { removeTemporaryFile(m_path); }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

std::filesystem::path temporary_name(const std::filesystem::path& folder) {
    return folder / (".collect-" + platform::random_uuid());
}

// Characters that join the character before them into one grapheme (combining marks, joiners, variation
// selectors): an ASCII letter they follow is not a plain letter any more.
bool extends_previous(char32_t c) {
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
           c == 0x200D || (c >= 0xE0100 && c <= 0xE01EF);
}

// Copies the source's bytes into a new file (never an existing one), checking for a stop between pieces.
Result<void> copy_content(const std::filesystem::path& source, const std::filesystem::path& temp,
                          std::stop_token stop) {
    auto in = platform::open_file(source, O_RDONLY);
    if (!in) return std::unexpected(store_error(in.error()));
    struct stat status {};
    if (::fstat(in->get(), &status) != 0)
        return std::unexpected(store_error(platform::errno_error(platform::Operation::status, source.string())));
    auto out = platform::open_file(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, status.st_mode & 0666);
    if (!out) return std::unexpected(store_error(out.error()));
    std::vector<char> buffer(kCopyPieceBytes);
    for (;;) {
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        const ssize_t got = ::read(in->get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(store_error(platform::errno_error(platform::Operation::read, source.string())));
        }
        if (got == 0) break;
        auto written = platform::write_all(out->get(), buffer.data(), size_t(got), temp);
        if (!written) return std::unexpected(store_error(written.error()));
    }
    auto closed = platform::close_file(std::move(*out), temp);
    if (!closed) return std::unexpected(store_error(closed.error()));
    return {};
}

Result<std::string> hash_source(const std::filesystem::path& source, std::stop_token stop) {
    auto fd = platform::open_file(source, O_RDONLY);
    if (!fd) return std::unexpected(store_error(fd.error()));
    return fileHash(fd->get(), source, stop);
}

// The first existing name that holds content H: H itself or H followed by "." (any extension), in byte order,
// so every asset with this content reuses one file whatever its own extension.
Result<std::optional<std::string>> existing_content_name(const std::filesystem::path& assetsFolder,
                                                         const std::string& hash) {
    auto names = platform::list_directory(assetsFolder);
    if (!names) return std::unexpected(store_error(names.error()));
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
        if (name == hash || name.starts_with(hash + ".")) return std::optional<std::string>(name);
    }
    return std::optional<std::string>{};
}

Result<void> require_same_candidates(const CompanionBinding& binding) {
    const CompanionBinding fresh = TRY(CompanionBinding::of(binding.source));
    if (fresh.candidates != binding.candidates) return std::unexpected(companion_changed_error());
    return {};
}

}  // namespace

std::string collected_extension(const std::filesystem::path& source) {
    const std::string extension = source.extension().string();
    const std::string_view text = std::string_view(extension).substr(extension.empty() ? 0 : 1);
    std::string kept;
    for (size_t i = 0; i < text.size();) {
        const utf8::Step step = utf8::next(text, i);
        const char32_t c = step.scalar;
        i += step.length;
        if (i < text.size() && extends_previous(utf8::next(text, i).scalar)) continue;
        if (c < 0x80 && std::isalnum(static_cast<int>(c))) kept += char(std::tolower(static_cast<int>(c)));
    }
    return kept;
}

std::string companion_fingerprint(const std::optional<std::string>& companionHash) {
    using namespace std::string_literals;
    return digest("collected-srt-v1\0"s + companionHash.value_or("none"));
}

void removeTemporaryFile(const std::filesystem::path& path) noexcept { (void)::unlink(path.c_str()); }

Result<void> writeCollectedCompanion(std::string_view data, const std::filesystem::path& path, std::string_view hash) {
    const TemporaryFile temp(temporary_name(path.parent_path()));
    {
        auto fd = platform::open_file(temp.path(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (!fd) return std::unexpected(store_error(fd.error()));
        auto written = platform::write_all(fd->get(), data.data(), data.size(), temp.path());
        if (!written) return std::unexpected(store_error(written.error()));
        auto closed = platform::close_file(std::move(*fd), temp.path());
        if (!closed) return std::unexpected(store_error(closed.error()));
    }
    TRY_VOID(synchronizeCollected(temp.path(), CollectedKind::file));
    // link(2) never replaces a name: a name already there is accepted only when its content is proven.
    (void)::link(temp.path().c_str(), path.c_str());
    TRY_VOID(verifyCollectedFile(path, hash, {}));
    return {};
}

Result<CollectedAsset> AssetCollector::collect(const std::filesystem::path& source, const model::Asset& asset,
                                               const std::filesystem::path& assetsFolder, std::stop_token stop) const {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());

    // Inspect the source: its companion first, then its content between two stamps.
    const CollectionCompanion comp = TRY(CollectionCompanion::read(source, stop));
    if (onCompanionsRead) TRY_VOID(onCompanionsRead(source));
    TRY_VOID(require_same_candidates(comp.binding));
    const SourceStamp stamp1 = TRY(source_stamp_of(source));
    const std::string hash = TRY(hash_source(source, stop));
    if (TRY(source_stamp_of(source)) != stamp1) return std::unexpected(changed_while_inspected());
    if (!asset.contentHash || *asset.contentHash != hash)
        return std::unexpected(
            StoreError{"changed_source", "A linked file changed. The project and original files have been preserved."});

    // Place the content under its content-addressed name, reusing a proven copy.
    const std::string ext = collected_extension(source);
    const std::string name =
        TRY(existing_content_name(assetsFolder, hash)).value_or(ext.empty() ? hash : hash + "." + ext);
    const std::filesystem::path target = assetsFolder / name;
    struct stat targetStatus {};
    if (::stat(target.c_str(), &targetStatus) == 0) {
        TRY_VOID(verifyCollectedFile(target, hash, stop));
    } else {
        const TemporaryFile temp(temporary_name(assetsFolder));
        // The copy is made from the bytes alone, so no extended attribute (such as the mark of a project's own
        // adopted copy) travels to it.
        TRY_VOID(copy_content(source, temp.path(), stop));
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        if (TRY(source_stamp_of(source)) != stamp1) return std::unexpected(changed_while_inspected());
        TRY_VOID(verifyCollectedFile(temp.path(), hash, stop));
        TRY_VOID(synchronizeCollected(temp.path(), CollectedKind::file));
        // Another collection may have placed the same content meanwhile: link(2) never replaces it, and
        // whatever holds the name must then be proven.
        if (::link(temp.path().c_str(), target.c_str()) != 0) TRY_VOID(verifyCollectedFile(target, hash, stop));
        TRY_VOID(synchronizeCollected(assetsFolder, CollectedKind::folder));
    }

    // Settle the SRT companion.
    TRY_VOID(require_same_candidates(comp.binding));
    if (!comp.data) {
        const CollectionCompanion compT = TRY(CollectionCompanion::read(target, stop));
        if (!compT.data) {
            CollectedFile media{"assets/" + name, hash, CompanionExpectation{}};
            return CollectedAsset{media, {media}, {comp.binding, compT.binding}};
        }
    }
    // The source has a subtitle, or the shared content file already has one beside it: the asset gets its own
    // companion-bound name, so each media name has exactly its own companion beside it.
    const std::optional<std::string> companionHash =
        comp.data ? std::optional<std::string>(digest(*comp.data)) : std::nullopt;
    const std::string base = hash + "-metadata-" + companion_fingerprint(companionHash);
    const std::string mediaName = ext.empty() ? base : base + "." + ext;
    const std::filesystem::path mediaPath = assetsFolder / mediaName;
    (void)::link(target.c_str(), mediaPath.c_str());  // made or already there: proven next
    TRY_VOID(verifyCollectedFile(mediaPath, hash, stop));
    CollectedFile media{"assets/" + mediaName, hash, CompanionExpectation{companionHash}};
    std::vector<CollectedFile> files{media};
    if (comp.data) {
        const std::string srtName = base + ".srt";
        TRY_VOID(writeCollectedCompanion(*comp.data, assetsFolder / srtName, *companionHash));
        files.push_back(CollectedFile{"assets/" + srtName, *companionHash, std::nullopt});
    }
    const CollectionCompanion compM = TRY(CollectionCompanion::read(mediaPath, stop));
    if (compM.data != comp.data) return std::unexpected(companion_changed_error());
    TRY_VOID(require_same_candidates(comp.binding));
    TRY_VOID(synchronizeCollected(assetsFolder, CollectedKind::folder));
    return CollectedAsset{std::move(media), std::move(files), {comp.binding, compM.binding}};
}

}  // namespace tessary::project
