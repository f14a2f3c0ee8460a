#include "TessaryProject/source_stamp.hpp"

#include "base/try.hpp"

#include <cerrno>
#include <limits>

namespace tessary::project {

namespace {

StoreError missingSource() {
    return StoreError{"missing_source", "The linked recording is not an accessible regular file."};
}

StoreError invalid_stamp(std::string_view key) {
    return StoreError{"invalid_record", "A stored file stamp is damaged (\"" + std::string(key) + "\")."};
}

Result<std::uint64_t> unsigned_field(const platform::JsonValue& json, std::string_view key) {
    const platform::JsonValue* value = json.find(key);
    if (!value || !value->is_unsigned()) return std::unexpected(invalid_stamp(key));
    return value->as_uint64();
}

Result<std::int64_t> signed_field(const platform::JsonValue& json, std::string_view key) {
    const platform::JsonValue* value = json.find(key);
    if (!value || !value->is_integer()) return std::unexpected(invalid_stamp(key));
    if (value->is_unsigned() && value->as_uint64() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(invalid_stamp(key));
    return value->as_int64();
}

}  // namespace

Result<SourceStamp> source_stamp_of(const std::filesystem::path& path) {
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

Result<SourceStamp> source_stamp_from_json(const platform::JsonValue& json) {
    if (!json.is_object()) return std::unexpected(invalid_stamp("stamp"));
    SourceStamp stamp;
    stamp.device = TRY(unsigned_field(json, "device"));
    stamp.inode = TRY(unsigned_field(json, "inode"));
    stamp.size = TRY(signed_field(json, "size"));
    stamp.modifiedSeconds = TRY(signed_field(json, "modifiedSeconds"));
    stamp.modifiedNanos = TRY(signed_field(json, "modifiedNanos"));
    stamp.changedSeconds = TRY(signed_field(json, "changedSeconds"));
    stamp.changedNanos = TRY(signed_field(json, "changedNanos"));
    return stamp;
}

}  // namespace tessary::project
