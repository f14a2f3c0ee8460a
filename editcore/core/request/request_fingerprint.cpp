#include "editcore/core/request/request_fingerprint.hpp"

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/edit/sha256.hpp"
#include "editcore/core/json/write.hpp"

namespace tessary::edit {
namespace {

using json::ObjectWriter;

void write_strings(ObjectWriter& w, std::string_view key, const std::vector<std::string>& strings) {
    json::ArrayWriter array(w.member(key));
    for (const std::string& text : strings) json::append_string(array.element(), text);
    array.finish();
}

template <class Record> void write_record(ObjectWriter& w, std::string_view key, const Record& record) {
    codec::write_canonical(w.member(key), record);
}

// Members written only when present.
void write_if_present(ObjectWriter& w, std::string_view key, const std::optional<double>& value) {
    if (value) w.number(key, *value);
}

// The members of each kind after `type`, in declaration order.
void write_members(ObjectWriter& w, const Command::RegisterAsset& c) { write_record(w, "asset", c.asset); }
void write_members(ObjectWriter& w, const Command::Append& c) {
    write_record(w, "asset", c.asset);
    w.string("segmentId", c.segment_id);
    w.string("occurrenceId", c.occurrence_id);
    if (c.index) w.unsigned_integer("index", *c.index);
    if (c.still_duration) write_record(w, "stillDuration", *c.still_duration);
}
void write_members(ObjectWriter& w, const Command::Trim& c) {
    w.string("segmentId", c.segment_id);
    write_record(w, "source", c.source);
}
void write_members(ObjectWriter& w, const Command::Split& c) {
    w.string("segmentId", c.segment_id);
    write_record(w, "at", c.at);
    w.string("newSegmentId", c.new_segment_id);
}
void write_members(ObjectWriter& w, const Command::Remove& c) { w.string("id", c.id); }
void write_members(ObjectWriter& w, const Command::Reorder& c) {
    w.string("segmentId", c.segment_id);
    w.unsigned_integer("toIndex", c.to_index);
}
void write_members(ObjectWriter& w, const Command::CutUnits& c) { write_strings(w, "unitIds", c.unit_ids); }
void write_members(ObjectWriter& w, const Command::CutWords& c) {
    w.string("occurrenceId", c.occurrence_id);
    write_strings(w, "atomIds", c.atom_ids);
}
void write_members(ObjectWriter& w, const Command::RestoreCut& c) {
    w.string("segmentId", c.segment_id);
    w.string("cutId", c.cut_id);
}
void write_members(ObjectWriter& w, const Command::SetPauseEdge& c) {
    w.string("segmentId", c.segment_id);
    w.string("transcriptId", c.transcript_id);
    w.string("atomId", c.atom_id);
    w.string("edge", wire_name(c.edge));
    write_record(w, "at", c.at);
}
void write_members(ObjectWriter& w, const Command::CorrectWords& c) {
    w.string("occurrenceId", c.occurrence_id);
    write_strings(w, "atomIds", c.atom_ids);
    w.string("text", c.text);
}
void write_members(ObjectWriter& w, const Command::ResetWords& c) {
    w.string("transcriptId", c.transcript_id);
    write_strings(w, "atomIds", c.atom_ids);
}
void write_members(ObjectWriter& w, const Command::SetFlags& c) {
    w.string("id", c.id);
    w.boolean("showVideo", c.show_video);
    w.boolean("playAudio", c.play_audio);
}
void write_members(ObjectWriter& w, const Command::SetVolume& c) {
    w.string("id", c.id);
    w.number("volume", c.volume);
}
void write_members(ObjectWriter& w, const Command::AddOverlay& c) {
    if (c.asset) write_record(w, "asset", *c.asset);
    write_record(w, "overlay", c.overlay);
}
void write_members(ObjectWriter& w, const Command::UpdateOverlay& c) { write_record(w, "overlay", c.overlay); }
void write_members(ObjectWriter& w, const Command::AddText& c) {
    w.string("id", c.id);
    write_record(w, "timeline", c.timeline);
    write_record(w, "content", c.content);
    write_record(w, "transform", c.transform);
}
void write_members(ObjectWriter& w, const Command::SetText& c) {
    w.string("id", c.id);
    w.string("text", c.text);
}
void write_members(ObjectWriter& w, const Command::SetTypewriter& c) {
    w.string("id", c.id);
    // Written as null when absent: switching the typewriter off is a value of its own.
    if (c.characters_per_second) {
        w.number("charactersPerSecond", *c.characters_per_second);
    } else {
        w.member("charactersPerSecond").append("null");
    }
}
void write_members(ObjectWriter& w, const Command::SetTextStyle& c) {
    w.string("id", c.id);
    write_if_present(w, "fontSize", c.font_size);
    write_if_present(w, "maxWidth", c.max_width);
}
void write_members(ObjectWriter& w, const Command::SetTransform& c) {
    w.string("id", c.id);
    write_record(w, "transform", c.transform);
}
void write_members(ObjectWriter& w, const Command::SetCaptions& c) { write_record(w, "settings", c.settings); }
void write_members(ObjectWriter& w, const Command::SetOutput& c) { w.string("preset", timeline::wire_name(c.preset)); }
void write_members(ObjectWriter& w, const Command::SetCaptionOverride& c) { write_record(w, "override", c.override); }
void write_members(ObjectWriter& w, const Command::AttachTranscript& c) { write_record(w, "transcript", c.transcript); }
void write_members(ObjectWriter& w, const Command::IdentifyAsset& c) {
    w.string("assetId", c.asset_id);
    w.string("contentHash", c.content_hash);
}
void write_members(ObjectWriter& w, const Command::RelinkAsset& c) {
    w.string("assetId", c.asset_id);
    write_record(w, "locator", c.locator);
    w.string("contentHash", c.content_hash);
}
void write_members(ObjectWriter& w, const Command::AdoptExternal& c) { write_record(w, "project", c.project); }
void write_members(ObjectWriter& w, const Command::Rename& c) { w.string("title", c.title); }
void write_members(ObjectWriter& w, const Command::SetAssetTitle& c) {
    w.string("assetId", c.asset_id);
    // Written as null when absent: clearing the title is a value of its own.
    if (c.title) {
        w.string("title", *c.title);
    } else {
        w.member("title").append("null");
    }
}
void write_members(ObjectWriter& w, const Command::SetCaptionBreak& c) {
    w.string("transcriptId", c.transcript_id);
    w.string("atomId", c.atom_id);
    w.boolean("enabled", c.enabled);
}
void write_members(ObjectWriter&, const Command::Undo&) {}
void write_members(ObjectWriter&, const Command::Redo&) {}

}  // namespace

void write_commands_json(std::string& out, const Command& command) {
    ObjectWriter w(out);
    w.string("type", command.kind_word());
    std::visit([&](const auto& kind) { write_members(w, kind); }, command.value);
    w.finish();
}

std::string request_fingerprint_json(const Request& request) {
    std::string out;
    ObjectWriter w(out);
    w.string("projectId", request.project_id);
    w.unsigned_integer("expectedRevision", request.expected_revision);
    w.string("operationId", request.operation_id);
    json::ArrayWriter commands(w.member("commands"));
    for (const Command& command : request.commands) write_commands_json(commands.element(), command);
    commands.finish();
    if (request.undo_group) w.string("undoGroup", *request.undo_group);
    if (request.action_name) w.string("actionName", *request.action_name);
    w.finish();
    return out;
}

Result<std::string> request_fingerprint(const Request& request) {
    const std::string text = request_fingerprint_json(request);
    if (text.size() > kMaxCanonicalRequestBytes) return fail("invalid_request", "Request exceeds 32 MiB");
    return hex_digest(sha256(text));
}

}  // namespace tessary::edit
