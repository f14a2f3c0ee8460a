// Feeds arbitrary bytes to the readers of the hub's listing answers, which come from the network: a page of a
// repository folder's entries, the Link header that names the next page and the Retry-After header of a refusal.
// The input is the Link header's value, a line feed, the Retry-After value, a line feed, then the page's body (a
// header whose line is missing is absent). A page that reads holds only safe relative paths; a next page named
// is a valid address; a wait is never negative; a refusal says why.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/listing_page.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

// The refusal of an unsafe path is logged; a fuzz run's log is for findings.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tessary::brenvale::AppLogger::setMirrorsToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto header = [&]() -> std::optional<std::string> {
        const std::size_t feed = body.find('\n');
        if (feed == std::string_view::npos) return std::nullopt;
        std::string value(body.substr(0, feed));
        body.remove_prefix(feed + 1);
        return value;
    };
    const std::optional<std::string> link = header();
    const std::optional<std::string> retryAfter = header();
    const tessary::fuzz::AllocationBudget budget(size, 32, 1 << 20);
    const auto next = tessary::brenvale::nextPageFromLink(link);
    const auto wait = tessary::brenvale::retryAfterFromHeader(retryAfter);
    require(!wait || *wait >= 0, "a negative wait");
    const auto page = tessary::brenvale::readListingPage(body, "folder");
    budget.check();
    if (next) require(tessary::brenvale::ModelRegistry::isValidURL(*next), "a next page that is no valid address");
    if (!page) {
        tessary::fuzz::require_sentence(page.error().localizedDescription(), "the listing reader");
        return 0;
    }
    for (const tessary::brenvale::ListingEntry& entry : *page)
        require(tessary::brenvale::is_safe_relative_path(entry.file.path), "a listed path leaves the repository");
    return 0;
}
