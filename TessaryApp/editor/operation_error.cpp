/*
 * Recovers a system error number from the text of a failure and classifies error chains. A text
 * with "(errno 28)" in it becomes a chain of one posix link, which the disk and permission checks
 * can then find.
 */
#include "TessaryApp/editor/operation_error.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <initializer_list>
#include <string_view>
#include <system_error>

namespace tessary::editor {

namespace {

// The number in the last "(errno N)" of a diagnostic.
std::optional<int> errno_in(std::string_view text) {
    constexpr std::string_view marker = "(errno ";
    // The last marker alone decides: if its number is malformed, an earlier one is not tried.
    const std::size_t at = text.rfind(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at + marker.size());
    int value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // The number must run straight into a closing parenthesis: "(errno 28x)" and an unclosed
    // "(errno 28" both give nothing. The end is compared before it is dereferenced.
    if (error != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != ')')
        return std::nullopt;
    return value;
}

constexpr std::size_t kChainDepth = 8;

bool chain_has(const OperationError& error, std::string_view domain, std::initializer_list<std::int64_t> codes) {
    const std::size_t depth = std::min(error.chain.size(), kChainDepth);
    for (std::size_t i = 0; i < depth; ++i) {
        const PlatformError& link = error.chain[i];
        // Domain and code must match on the same link, as another domain may use the same number
        // differently.
        if (link.domain == domain && std::ranges::find(codes, link.code) != codes.end()) return true;
    }
    return false;
}

}  // namespace

bool is_disk_full(const OperationError& error) { return chain_has(error, kPosixErrorDomain, {ENOSPC, EDQUOT}); }

bool is_permission_denied(const OperationError& error) { return chain_has(error, kPosixErrorDomain, {EACCES, EPERM}); }

OperationError diagnosed_operation_error(const std::string& code, const std::string& message,
                                         const std::string& diagnostic) {
    OperationError error{code, message, {}};
    auto number = errno_in(diagnostic);
    // Reached also when the diagnostic has text but no readable number.
    if (!number) number = errno_in(message);
    if (number) error.chain.push_back({kPosixErrorDomain, *number});
    return error;
}

}  // namespace tessary::editor
