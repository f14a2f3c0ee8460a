#include "editcore/core/request/request.hpp"

#include <utility>

#include "base/try.hpp"
#include "editcore/core/request/request_members.hpp"

namespace tessary::edit {

json::ReadResult<Request> read_request(json::TextReader& in) {
    auto request = codec::read_members<Request>(in);
    // Every failure is positioned by the list or record that saw it; the fallback only guards the contract.
    if (!request) return std::unexpected(in.fix_position(std::move(request).error()));
    return request;
}

Result<Request> read_request(std::string_view text) {
    json::TextReader in(text);
    auto request = read_request(in);
    if (!request) return std::unexpected(CoreError::from_json(request.error()));
    if (auto end = in.end(); !end) return std::unexpected(CoreError::from_json(end.error()));
    return std::move(*request);
}

}  // namespace tessary::edit
