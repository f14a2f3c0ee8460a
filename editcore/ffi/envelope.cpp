#include "editcore/ffi/envelope.hpp"

#include "editcore/core/json/value.hpp"

namespace tessary::ffi {

std::string error_envelope(const CoreError& error) {
    json::Value inner = json::Value::object();
    inner.set("code", error.code);
    inner.set("message", error.message);
    json::Value envelope = json::Value::object();
    envelope.set("ok", false);
    envelope.set("error", std::move(inner));
    return json::print(envelope);
}

}  // namespace tessary::ffi
