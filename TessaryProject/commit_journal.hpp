#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "TessaryProject/operation_receipt.hpp"
#include "TessaryProject/store_error.hpp"

namespace tessary::project {

// The journal of a save in progress (.tessary/pending.json): written durably before project.json is touched,
// removed once the save is complete, finished or refused by recovery on the next open.
struct Journal {
    std::uint32_t version = 1;
    std::string projectId;               // of the committed project, before the edit
    std::uint64_t expectedRevision = 0;  // of the committed project, before the edit
    std::string beforeHash;
    std::string afterHash;
    std::string afterProject;  // exactly the bytes that go into project.json
    std::string request;       // the canonical request text
    OperationReceipt receipt;
};

// The largest piece write_journal hands over.
inline constexpr std::size_t kJournalPiece = std::size_t{1} << 18;
// The record as one compact JSON object, keys in field order, the two byte fields as standard Base64, handed to
// `write` in order, in pieces of at most kJournalPiece bytes (all of that size but the last), so the Base64 of a
// whole project file is never held at once; stops at the first failed write.
[[nodiscard]] Result<void> write_journal(const Journal& journal,
                                         const std::function<Result<void>(std::string_view piece)>& write);
// Where write_journal writes the digits of `afterHash`, from the start of the record: a record written with other
// digits of the same length in their place can have them written over there.
[[nodiscard]] std::size_t journal_after_hash_place(const Journal& journal);
// Decodes the record; invalid_json for a missing key, a key of another type or Base64 that does not decode.
[[nodiscard]] Result<Journal> decode_journal(std::string_view bytes);

}  // namespace tessary::project
