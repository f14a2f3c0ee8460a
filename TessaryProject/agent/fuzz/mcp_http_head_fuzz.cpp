// Feeds arbitrary bytes to the MCP server's reading of a request head, as any local program may send them to its
// port, and to the checks a head passes before and after it is given a worker. A head is taken whole or not at
// all, a refusal is a reply with a status of the client's fault, and an admitted request's body is within bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TessaryProject/agent/mcp_http.hpp"
#include "platform/sha256.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

namespace {

void require_refusal(const tessary::agent::HTTPReply& reply) {
    require(reply.status >= 400 && reply.status < 500, "a head was refused with a status that is not the client's");
    const std::string bytes = reply.serialized();
    require(bytes.starts_with("HTTP/1.1 ") && bytes.contains("\r\nConnection: close\r\n\r\n"),
            "a refusal is not a whole reply");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    static const std::string digest = tessary::platform::sha256_hex("launch-token");
    const tessary::fuzz::AllocationBudget budget(size, 16, 1 << 20);
    std::string buffered = bytes;
    const auto head = tessary::agent::takeRequestHead(buffered);
    if (!head) {
        budget.check();
        require_refusal(head.error());
        return 0;
    }
    if (!*head) {
        budget.check();
        require(buffered == bytes, "a head not yet whole consumed bytes");
        require(bytes.size() <= tessary::agent::kMaxRequestHeadBytes, "a head past its bound was waited for");
        return 0;
    }
    require(bytes.ends_with(buffered) && bytes.size() >= buffered.size() + 4, "the body's start was lost");
    const auto admission = tessary::agent::admissionRefusal(**head, 8123, digest);
    const auto refusal = tessary::agent::requestRefusal(**head);
    budget.check();
    if (admission) require_refusal(*admission);
    if (refusal) {
        require(refusal->status >= 400 && refusal->status < 600, "a request was refused without an error status");
        return 0;
    }
    require(tessary::agent::contentLength(**head) <= std::size_t(tessary::agent::kMaxRequestBodyBytes),
            "an admitted body is past its bound");
    return 0;
}
