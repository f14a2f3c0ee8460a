/*
 * Keeps the files through which several applications find and share one llama-server: a JSON
 * server record, a start lock, and a client record and log per application. What is read back is
 * checked first: readRecord() sends the record through decode() and isValid(), and names in
 * clients/ and logs/ are judged by the process id they begin with. writeRecord() does not take the
 * start lock, so its caller must hold it, while removeRecord() can take it itself. For client
 * records the modification time is the signal: recordClient() refreshes it and
 * otherClientsActive() compares it with the idle timeout.
 */
#include "QuorvelModels/llama_server_state.hpp"

#include "QuorvelModels/file_helpers.hpp"
#include "base/try.hpp"
#include "platform/directory_listing.hpp"
#include "platform/file_status.hpp"
#include "platform/json/json_value.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <ctime>
#include <thread>

namespace tessary::model_store {
namespace {

using platform::JsonValue;

constexpr size_t kRecordLimit = 65'536;

// The process id a client record or log name begins with: the text before the first ".", as a 32-bit
// decimal integer with an optional sign.
std::optional<int64_t> leading_pid(std::string_view name) {
    // Without a dot, find() gives npos and the whole name is taken; "4711.ab.log" leaves "4711".
    std::string_view text = name.substr(0, name.find('.'));
    // from_chars accepts a leading minus but not a plus.
    if (text.starts_with('+')) text.remove_prefix(1);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters: "12x" converts to 12 but stops at the x. A number
    // beyond 32 bits sets the error instead.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool digits(std::string_view text, size_t from, size_t count) {
    // This test keeps the loop inside the text, so callers may ask for digits past the end and
    // simply get false.
    if (text.size() < from + count) return false;
    for (size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// "YYYY-MM-DDTHH:MM:SS", optional fraction, then "Z" or "+HH:MM"/"-HH:MM".
bool is_iso8601(std::string_view text) {
    // The size test stands before the first direct index, so text[4] to text[16] here and text[19]
    // below are in range.
    if (!digits(text, 0, 4) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2) || text[7] != '-' ||
        !digits(text, 8, 2) || text[10] != 'T' || !digits(text, 11, 2) || text[13] != ':' || !digits(text, 14, 2) ||
        text[16] != ':' || !digits(text, 17, 2))
        return false;
    size_t at = 19;
    if (text[at] == '.') {
        size_t end = at + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // A dot needs at least one digit after it: "07:00:00.Z" is refused, "07:00:00.5Z" passes.
        if (end == at + 1) return false;
        at = end;
    }
    // If the text ends with the fraction, the zone is empty and fails both forms.
    const std::string_view zone = text.substr(at);
    return zone == "Z" || (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) &&
                           zone[3] == ':' && digits(zone, 4, 2));
}

// Upper-case digits are refused: a key must have exactly the form that randomAPIKey() produces.
bool is_key(std::string_view key) {
    if (key.size() != 64) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

void remove_quietly(const std::filesystem::path& path) { (void)::unlink(path.c_str()); }  // absent is fine

}  // namespace

// The variant holds one of two kinds, so store() is not null once server() is.
std::string LlamaServerFailure::description() const {
    if (const LlamaServerError* error = server()) return error->description();
    return store()->message();
}

// The test for a positive id matters because kill() addresses whole process groups with 0 or a
// negative id. An ended child that has not been reaped still counts as existing.
bool process_exists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The upper bounds on both process ids let callers narrow them to pid_t without changing the
// value.
bool LlamaServerRecord::isValid() const {
    return version == 1 && host == "127.0.0.1" && port >= 1024 && port <= 65'535 && is_key(apiKey) &&
           model.starts_with('/') && pid >= 2 && pid <= INT32_MAX && ownerPID >= 2 && ownerPID <= INT32_MAX &&
           is_iso8601(startedAt);
}

std::string LlamaServerRecord::encode() const {
    const JsonValue value(JsonValue::Object{{"apiKey", JsonValue(apiKey)},
                                            {"host", JsonValue(host)},
                                            {"model", JsonValue(model)},
                                            {"ownerPID", JsonValue(ownerPID)},
                                            {"pid", JsonValue(pid)},
                                            {"port", JsonValue(port)},
                                            {"startedAt", JsonValue(startedAt)},
                                            {"version", JsonValue(version)}});
    auto text = platform::write_json(value, platform::JsonStyle::indented);
    return text ? *text : std::string{};  // every member is finite
}

// Checks presence and JSON types, and the form of startedAt; the ranges are left to isValid().
// removeRecord() depends on this split, since it deletes only what fails here or names its
// process.
std::optional<LlamaServerRecord> LlamaServerRecord::decode(std::string_view text) {
    auto value = platform::parse_json(text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto integer = [&](const char* key) -> std::optional<int64_t> {
        const JsonValue* member = value->find(key);
        if (!member || !member->is_number()) return std::nullopt;
        if (member->is_integer()) {
            // An unsigned value above INT64_MAX has no int64_t equivalent, so it counts as missing
            // instead of turning negative.
            if (member->is_unsigned() && member->as_uint64() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
            return member->as_int64();
        }
        // A member held as a double passes when it has no fraction: 8080.0 gives 8080, 8080.5
        // gives none.
        const double number = member->as_double();
        if (number != static_cast<double>(static_cast<int64_t>(number))) return std::nullopt;
        return static_cast<int64_t>(number);
    };
    const auto text_of = [&](const char* key) -> std::optional<std::string> {
        const JsonValue* member = value->find(key);
        if (!member || !member->is_string()) return std::nullopt;
        return member->as_string();
    };
    const auto version = integer("version");
    const auto port = integer("port");
    const auto pid = integer("pid");
    const auto owner = integer("ownerPID");
    auto host = text_of("host");
    auto key = text_of("apiKey");
    auto model = text_of("model");
    auto started = text_of("startedAt");
    if (!version || !port || !pid || !owner || !host || !key || !model || !started || !is_iso8601(*started))
        return std::nullopt;
    return LlamaServerRecord{*version, std::move(*host),   *port, std::move(*key), std::move(*model), *pid,
                             *owner,   std::move(*started)};
}

// Uses UTC, which makes the literal Z true, and yields 20 characters that is_iso8601() accepts.
std::string LlamaServerRecord::now() {
    const std::time_t seconds = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

Result<void> LlamaServerState::prepare() const {
    const std::filesystem::path root = folder().parent_path();
    for (const char* name : {"clients", "logs", "home"}) TRY(createPrivateDirectories(folder() / name, root));
    (void)::chmod(folder().c_str(), 0700);  // a folder made by an older copy keeps working either way
    auto logs = platform::list_directory(folder() / "logs");
    if (!logs) return {};  // nothing to clean up
    for (const std::string& name : *logs) {
        // Log names begin with the process id of the application that made them. A name without a
        // readable id is left alone here, whereas otherClientsActive() deletes such a name from
        // clients/.
        const std::optional<int64_t> pid = leading_pid(name);
        if (pid && (*pid < 2 || !process_exists(static_cast<pid_t>(*pid)))) remove_quietly(folder() / "logs" / name);
    }
    return {};
}

// The deadline adds both timeouts because the holder may stop an old server and start a new one
// under a single lock.
ServerResult<ModelFileLock> LlamaServerState::acquireStartLock(std::stop_token stop) const {
    const auto deadline =
        std::chrono::steady_clock::now() + m_configuration.startupTimeout + m_configuration.stopTimeout;
    for (;;) {
        auto lock = ModelFileLock::tryAcquire(lockPath());
        // Three outcomes: an error ends the wait, an empty optional means the lock is held
        // elsewhere, and a value is the lock. The deadline is tested after the attempt, so at
        // least one attempt is made.
        if (!lock) return std::unexpected(LlamaServerFailure(std::move(lock).error()));
        if (lock->has_value()) return std::move(**lock);
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(LlamaServerError::unavailable(std::string(kStillStartingReason)));
        if (!wait_for(m_configuration.pollInterval, stop)) return std::unexpected(LlamaServerFailure::cancelled());
    }
}

// Mode 0600 is required by readRecord(), which ignores a record with any group or other bits.
Result<void> LlamaServerState::writeRecord(const LlamaServerRecord& record) const {
    return writeFileAtomically(record.encode(), recordPath(), 0600);
}

std::optional<LlamaServerRecord> LlamaServerState::readRecord() const {
    auto status = platform::inspect(recordPath());
    // The record carries the API key and says where requests go, so one that others may access is
    // treated as absent. Mode 0640, for example, leaves 040 after the mask and is refused.
    if (!status || !*status || !platform::is_regular_file(**status) || (*status)->st_uid != ::getuid() ||
        ((*status)->st_mode & 077) != 0)
        return std::nullopt;
    auto bytes = readBoundedFile(recordPath(), kRecordLimit);
    if (!bytes || !*bytes) return std::nullopt;
    std::optional<LlamaServerRecord> record = LlamaServerRecord::decode(**bytes);
    if (!record || !record->isValid()) return std::nullopt;
    return record;
}

bool LlamaServerState::removeRecord(pid_t pid, bool holdingStartLock) const {
    // Declared outside the block so that a lock taken here is held until the function returns,
    // past the read and the deletion.
    std::optional<ModelFileLock> lock;
    if (!holdingStartLock) {
        auto taken = ModelFileLock::tryAcquire(lockPath());
        if (!taken || !taken->has_value()) return false;
        lock = std::move(**taken);
    }
    auto bytes = readBoundedFile(recordPath(), kRecordLimit);
    if (bytes && *bytes) {
        const std::optional<LlamaServerRecord> record = LlamaServerRecord::decode(**bytes);
        // Another application may have replaced the record meanwhile; a record naming a different
        // process stays.
        if (!record || record->pid == pid) remove_quietly(recordPath());
    }
    return true;
}

// Gives up silently after about one second (20 times 50 ms). A record left behind is ignored by
// sharedServer() once its process is gone.
void LlamaServerState::removeRecordPatiently(pid_t pid) const {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (removeRecord(pid, false)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

ServerResult<void> LlamaServerState::recordClient() const {
    const std::filesystem::path path = clientPath();
    auto status = platform::inspect(path);
    if (!status || !*status) {
        // O_NOFOLLOW refuses a symbolic link in the record's place. Without O_EXCL, a file that
        // appeared since the check is no error.
        auto created = platform::open_file(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
        if (!created) return std::unexpected(LlamaServerError::unavailable(std::string(kCannotRecordClientReason)));
    }
    (void)::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);  // a stale time only ages the record
    return {};
}

void LlamaServerState::deleteClientRecord() const { remove_quietly(clientPath()); }

bool LlamaServerState::otherClientsActive() const {
    auto names = platform::list_directory(folder() / "clients");
    if (!names) return false;
    // Wall-clock time, because it is compared with file modification times. With an idle timeout
    // of 10 minutes, a record touched 4 minutes ago is active and one touched 12 minutes ago is
    // not.
    const auto cutoff = std::chrono::system_clock::now() - m_configuration.idleTimeout;
    bool active = false;
    for (const std::string& name : *names) {
        if (name == m_clientId) continue;
        const std::filesystem::path path = folder() / "clients" / name;
        const std::optional<int64_t> pid = leading_pid(name);
        if (!pid || *pid < 2 || !process_exists(static_cast<pid_t>(*pid))) {
            remove_quietly(path);
            continue;
        }
        struct stat status {};
        // The record may have been deleted by its application since the listing.
        if (::lstat(path.c_str(), &status) != 0) continue;
        const auto modified =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
        // The loop goes on after a hit so that the remaining records of ended applications are
        // still deleted.
        if (modified >= cutoff) active = true;
    }
    return active;
}

}  // namespace tessary::model_store
