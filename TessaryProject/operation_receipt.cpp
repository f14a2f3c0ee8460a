/*
 * Converts operation receipts to and from JSON and hashes whole files. Reading has two stages:
 * decode_receipt() checks that the members exist with the right types, and readReceipt() then
 * checks their values. encode_receipt() only builds the text; saving it is up to the caller.
 */
#include "TessaryProject/operation_receipt.hpp"

#include <fcntl.h>

#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/safe_files.hpp"
#include "TessaryProject/store_identifier.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "platform/open_file.hpp"

namespace tessary::project {

std::filesystem::path receipt_path(const std::filesystem::path& directory, std::string_view operationId) {
    return directory / ".tessary" / "receipts" / (digest(operationId) + ".json");
}

std::string encode_receipt(const OperationReceipt& receipt) {
    return "{\"projectId\":" + json_string(receipt.projectId) + ",\"operationId\":" + json_string(receipt.operationId) +
           ",\"requestHash\":" + json_string(receipt.requestHash) +
           ",\"committedRevision\":" + std::to_string(receipt.committedRevision) + "}";
}

// Checks types, not ranges: a committedRevision of 0 passes here and is refused only by
// readReceipt().
Result<OperationReceipt> decode_receipt(const platform::JsonValue& value) {
    if (!value.is_object()) return std::unexpected(json_error("receipt", "not an object"));
    OperationReceipt receipt;
    receipt.projectId = TRY(string_member(value, "projectId", "receipt"));
    receipt.operationId = TRY(string_member(value, "operationId", "receipt"));
    receipt.requestHash = TRY(string_member(value, "requestHash", "receipt"));
    receipt.committedRevision = TRY(unsigned_member(value, "committedRevision", "receipt"));
    return receipt;
}

Result<OperationReceipt> readReceipt(const std::filesystem::path& path) {
    const std::string bytes = TRY(readBounded(path, kReceiptLimit));
    const platform::JsonValue value = TRY(parse_store_json(bytes, "receipt " + path.string()));
    OperationReceipt receipt = TRY(decode_receipt(value));
    // Revisions run from 1 to kMaxRevision inclusive. Zero, the default of a fresh
    // OperationReceipt, is therefore never accepted from a file, and neither is 9007199254740992.
    if (!isValidIdentifier(receipt.projectId) || !isValidIdentifier(receipt.operationId) ||
        !isDigestString(receipt.requestHash) || receipt.committedRevision < 1 ||
        receipt.committedRevision > kMaxRevision)
        return std::unexpected(StoreError{"invalid_receipt", "The saved operation receipt is damaged."});
    return receipt;
}

// Opens the file, then leaves the hashing to the overload that takes a descriptor. O_NOFOLLOW
// refuses a link only as the last path component; links in parent folders are still followed.
Result<std::string> fileHash(const std::filesystem::path& path, std::stop_token stop) {
    auto fd = platform::open_file(path, O_RDONLY | O_NOFOLLOW);
    if (!fd) return std::unexpected(store_error(fd.error()));
    return fileHash(fd->get(), path, stop);
}

}  // namespace tessary::project
