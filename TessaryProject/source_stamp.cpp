#include "TessaryProject/source_stamp.hpp"

#include "base/try.hpp"

#include <cerrno>
#include <limits>

namespace tessary::project {

namespace {

StoreError missingSource() {
    return StoreError{"missing_source", "The linked recording is not an accessible regular file."};
}

StoreError invalidStamp(std::string_view key) {
    return StoreError{"invalid_record", "A stored file stamp is damaged (\"" + std::string(key) + "\")."};
}

Result<std::uint64_t> unsignedField(const platform::JsonValue& json, std::string_view key) {
    const platform::JsonValue* value = json.find(key);
    if (!value || !value->is_unsigned()) return std::unexpected(invalidStamp(key));
    return value->as_uint64();
}

Result<std::int64_t> signedField(const platform::JsonValue& json, std::string_view key) {
    const platform::JsonValue* value = json.find(key);
    if (!value || !value->is_integer()) return std::unexpected(invalidStamp(key));
    if (value->is_unsigned() && value->as_uint64() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(invalidStamp(key));
    return value->as_int64();
}

}  // namespace

Result<SourceStamp> sourceStampOf(const std::filesystem::path& path) {
    struct stat status {};
    int result;
    do {
        result = ::stat(path.c_str(), &status);
    } while (result != 0 && errno == EINTR);
    if (result != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return std::unexpected(missingSource());
    return SourceStamp::from_status(status);
}

platform::JsonValue to_json(const SourceStamp& stamp) {
    return platform::JsonValue::Object{
        {"device", stamp.device},
        {"inode", stamp.inode},
        {"size", stamp.size},
        {"modifiedSeconds", stamp.modifiedSeconds},
        {"modifiedNanos", stamp.modifiedNanos},
        {"changedSeconds", stamp.changedSeconds},
        {"changedNanos", stamp.changedNanos},
    };
}

Result<SourceStamp> sourceStampFromJson(const platform::JsonValue& json) {
    if (!json.is_object()) return std::unexpected(invalidStamp("stamp"));
    SourceStamp stamp;
    stamp.device = TRY(unsignedField(json, "device"));
    stamp.inode = TRY(unsignedField(json, "inode"));
    stamp.size = TRY(signedField(json, "size"));
    stamp.modifiedSeconds = TRY(signedField(json, "modifiedSeconds"));
    stamp.modifiedNanos = TRY(signedField(json, "modifiedNanos"));
    stamp.changedSeconds = TRY(signedField(json, "changedSeconds"));
    stamp.changedNanos = TRY(signedField(json, "changedNanos"));
    return stamp;
}

}  // namespace tessary::project
