/*
 * Wraps an error or a snapshot in its JSON envelope: an error goes through a small value tree, a
 * snapshot is appended straight into a string the caller hands in.
 */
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

namespace {

std::string envelope_around(std::string room, const auto& append_snapshot) {
    // "ok" sorts before "value"; the snapshot is written straight to text, as its value tree would print.
    std::string out = std::move(room);
    // Clearing drops the old characters but keeps the capacity, so an answer that fits is written
    // without reallocating.
    out.clear();
    out.append(R"({"ok":true,"value":)");
    // The snapshot starts at offset 19, after the prefix in the same string, so noted runs count
    // from the envelope's start.
    append_snapshot(out);
    out.push_back('}');
    return out;
}

}  // namespace

std::string snapshot_envelope(const edit::Snapshot& snapshot, std::string room) {
    return envelope_around(std::move(room), [&](std::string& out) { edit::append_snapshot_json(out, snapshot); });
}

std::string snapshot_envelope(const edit::Snapshot& snapshot, std::string room, const compile::RunReuse& reuse) {
    return envelope_around(std::move(room),
                           [&](std::string& out) { edit::append_snapshot_json(out, snapshot, reuse); });
}

}  // namespace tessary::ffi
