#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "TessaryProject/store_error.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::project {

// The durable proof that one operation id was committed: the project, the id, the hash of the canonical
// request text that was applied and the revision it produced.
struct OperationReceipt {
    std::string projectId;
    std::string operationId;
    std::string requestHash;
    std::uint64_t committedRevision = 0;
    friend bool operator==(const OperationReceipt&, const OperationReceipt&) = default;
};

// What an accepted edit returns; `replayed` is true when the operation id had been committed before and
// nothing was applied now.
struct StoreResult {
    std::shared_ptr<const model::Snapshot> snapshot;  // the committed one, shared with the store
    OperationReceipt receipt;
    bool replayed = false;
};

// The largest revision a receipt or journal may name (2^53 - 1, exact in every JSON reader).
inline constexpr std::uint64_t kMaxRevision = 9'007'199'254'740'991ULL;

// <directory>/.tessary/receipts/<digest of the operation id>.json: the id itself never reaches a file name.
[[nodiscard]] std::filesystem::path receipt_path(const std::filesystem::path& directory, std::string_view operationId);

// The compact JSON object {"projectId","operationId","requestHash","committedRevision"} in this key order.
[[nodiscard]] std::string encode_receipt(const OperationReceipt& receipt);

// Decodes a receipt object from a parsed JSON value; invalid_json when a key is missing or of another type.
[[nodiscard]] Result<OperationReceipt> decode_receipt(const platform::JsonValue& value);

// Reads (bounded to 4 KiB) and checks a receipt file; invalid_receipt when a field breaks its rule.
[[nodiscard]] Result<OperationReceipt> readReceipt(const std::filesystem::path& path);

// The digest string of a whole file (opened without following a link), hashed 1 MiB at a time.
[[nodiscard]] Result<std::string> fileHash(const std::filesystem::path& path, std::stop_token stop = {});

}  // namespace tessary::project
