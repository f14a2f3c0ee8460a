#include "TessaryProject/commit_journal.hpp"

#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "platform/base64.hpp"

namespace tessary::project {

std::string encode_journal(const Journal& journal) {
    // The record holds a whole project file: it is written once into room made for all of it.
    const std::string head = "{\"version\":" + std::to_string(journal.version) +
                             ",\"projectId\":" + json_string(journal.projectId) +
                             ",\"expectedRevision\":" + std::to_string(journal.expectedRevision) +
                             ",\"beforeHash\":" + json_string(journal.beforeHash) +
                             ",\"afterHash\":" + json_string(journal.afterHash) + ",\"afterProject\":\"";
    constexpr std::string_view kRequest = "\",\"request\":\"";
    const std::string tail = "\",\"receipt\":" + encode_receipt(journal.receipt) + "}";
    std::string text;
    text.reserve(head.size() + platform::base64_length(journal.afterProject.size()) + kRequest.size() +
                 platform::base64_length(journal.request.size()) + tail.size());
    text += head;
    platform::base64_append(text, journal.afterProject);
    text += kRequest;
    platform::base64_append(text, journal.request);
    text += tail;
    return text;
}

namespace {

Result<std::string> base64_member(const platform::JsonValue& object, std::string_view key) {
    const std::string text = TRY(string_member(object, key, "journal"));
    auto bytes = platform::base64_decode(text);
    if (!bytes) return std::unexpected(json_error("journal", std::string(key) + " is not Base64"));
    return std::move(*bytes);
}

}  // namespace

Result<Journal> decode_journal(std::string_view bytes) {
    const platform::JsonValue value = TRY(parse_store_json(bytes, "journal"));
    if (!value.is_object()) return std::unexpected(json_error("journal", "not an object"));
    Journal journal;
    const std::uint64_t version = TRY(unsigned_member(value, "version", "journal"));
    journal.version = version > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(version);
    journal.projectId = TRY(string_member(value, "projectId", "journal"));
    journal.expectedRevision = TRY(unsigned_member(value, "expectedRevision", "journal"));
    journal.beforeHash = TRY(string_member(value, "beforeHash", "journal"));
    journal.afterHash = TRY(string_member(value, "afterHash", "journal"));
    journal.afterProject = TRY(base64_member(value, "afterProject"));
    journal.request = TRY(base64_member(value, "request"));
    const platform::JsonValue* receipt = value.find("receipt");
    if (receipt == nullptr) return std::unexpected(json_error("journal", "receipt is missing"));
    journal.receipt = TRY(decode_receipt(*receipt));
    return journal;
}

}  // namespace tessary::project
