#include "TessaryProject/commit_journal.hpp"

#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "platform/base64.hpp"

#include <algorithm>
#include <string_view>

namespace tessary::project {

namespace {

// Gathers a record's text into pieces of kJournalPiece bytes and hands each full one on: the pieces are cut at the
// same bytes whatever parts they were added in, and one piece's room is reused for the next.
class PieceBuffer {
public:
    explicit PieceBuffer(const std::function<Result<void>(std::string_view)>& write) : m_write(write) {
        m_text.reserve(kJournalPiece);
    }

    Result<void> add(std::string_view text) {
        while (!text.empty()) {
            const std::size_t take = std::min(text.size(), kJournalPiece - m_text.size());
            m_text.append(text.substr(0, take));
            text.remove_prefix(take);
            TRY_VOID(hand_on_when_full());
        }
        return {};
    }

    // The Base64 text of the bytes, as one base64_append of all of them would write it: every part but the last
    // is a whole number of three-byte groups, so only the last is padded.
    Result<void> add_base64(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t groups = (kJournalPiece - m_text.size()) / 4;
            // With less room than one group's four characters, that group is split between two pieces.
            const std::size_t take = std::min(bytes.size(), groups == 0 ? 3 : groups * 3);
            if (groups == 0) {
                TRY_VOID(add(platform::base64_encode(bytes.substr(0, take))));
                bytes.remove_prefix(take);
                continue;
            }
            platform::base64_append(m_text, bytes.substr(0, take));
            bytes.remove_prefix(take);
            TRY_VOID(hand_on_when_full());
        }
        return {};
    }

    // The last piece, however short.
    Result<void> finish() { return m_text.empty() ? Result<void>{} : hand_on(); }

private:
    Result<void> hand_on_when_full() { return m_text.size() < kJournalPiece ? Result<void>{} : hand_on(); }
    Result<void> hand_on() {
        TRY_VOID(m_write(m_text));
        m_text.clear();
        return {};
    }

    const std::function<Result<void>(std::string_view)>& m_write;
    std::string m_text;
};

constexpr std::string_view kAfterHashEnd = "\",\"afterProject\":\"";

// The record up to the Base64 of the new project.
std::string journal_head(const Journal& journal) {
    return "{\"version\":" + std::to_string(journal.version) + ",\"projectId\":" + json_string(journal.projectId) +
           ",\"expectedRevision\":" + std::to_string(journal.expectedRevision) +
           ",\"beforeHash\":" + json_string(journal.beforeHash) + ",\"afterHash\":" + json_string(journal.afterHash) +
           std::string(kAfterHashEnd.substr(1));
}

}  // namespace

std::size_t journal_after_hash_place(const Journal& journal) {
    // A digest's digits need no escape: they end the head but for the closing quotation mark and the next key.
    return journal_head(journal).size() - kAfterHashEnd.size() - journal.afterHash.size();
}

Result<void> write_journal(const Journal& journal, const std::function<Result<void>(std::string_view piece)>& write) {
    PieceBuffer pieces(write);
    TRY_VOID(pieces.add(journal_head(journal)));
    TRY_VOID(pieces.add_base64(journal.afterProject));
    TRY_VOID(pieces.add("\",\"request\":\""));
    TRY_VOID(pieces.add_base64(journal.request));
    TRY_VOID(pieces.add("\",\"receipt\":" + encode_receipt(journal.receipt) + "}"));
    return pieces.finish();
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
