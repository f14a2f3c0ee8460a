// Feeds arbitrary bytes to the reader of prepared-operation records (.tessary/operations/*.json) as the holder
// of one operation id reads them. A record that reads is written again by its own writer, and that text reads
// back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "TessaryProject/operation_file.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

namespace {

// The holder the records are read for; the seed corpus's records name this project and operation.
struct Holder {
    std::filesystem::path folder;
    std::optional<tessary::project::OperationFile> file;

    Holder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessary-fuzz-operation-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
        folder = pattern;
        std::filesystem::create_directories(folder / ".tessary");
        auto created = tessary::project::OperationFile::create(folder, "import", "p", "op-1", "intent");
        require(created.has_value(), "the operation holder could not be made");
        file.emplace(std::move(*created));
    }
    ~Holder() {
        file.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);  // a temporary folder of this run only
    }
};

Holder& holder() {
    static Holder instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tessary::project::OperationFile& file = *holder().file;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tessary::fuzz::AllocationBudget budget(size, 24, 1 << 20);
    const auto record = file.decode(bytes);
    budget.check();
    if (!record) {
        tessary::fuzz::require_sentence(record.error().message, "the operation record reader");
        return 0;
    }
    const auto text = record->encode();
    require(text.has_value(), "the writer refused a record its reader accepted");
    const auto again = file.decode(*text);
    require(again.has_value() && *again == *record, "the record does not read back as written");
    const auto text_again = again->encode();
    require(text_again && *text_again == *text, "the record does not write back to the same bytes");
    return 0;
}
