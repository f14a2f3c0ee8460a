#include "editcore/ffi/envelope.hpp"

#include "editcore/core/json/value.hpp"
#include "editcore/core/session/snapshot_json.hpp"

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

std::string snapshot_envelope(const edit::Snapshot& snapshot, std::string room) {
    // "ok" sorts before "value"; the snapshot is written straight to text, as its value tree would print.
    std::string out = std::move(room);
    out.clear();
    out.append(R"({"ok":true,"value":)");
    edit::append_snapshot_json(out, snapshot);
    out.push_back('}');
    return out;
}

}  // namespace tessary::ffi
