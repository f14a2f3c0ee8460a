#include "editcore/agent/codec/request_value.hpp"

#include "editcore/core/codec/record_writer.hpp"

namespace tessary::codec {
namespace {

using edit::Command;

json::Value strings(const std::vector<std::string>& texts) {
    json::Array out;
    for (const auto& text : texts) out.emplace_back(text);
    return json::Value(std::move(out));
}

// The members of one command, `type` excluded.
struct Members {
    json::Value& out;

    void operator()(const Command::RegisterAsset& c) const { out.set("asset", to_value(c.asset)); }
    void operator()(const Command::Append& c) const {
        out.set("asset", to_value(c.asset));
        if (c.index) out.set("index", *c.index);
        out.set("occurrenceId", c.occurrence_id);
        out.set("segmentId", c.segment_id);
        if (c.still_duration) out.set("stillDuration", to_value(*c.still_duration));
    }
    void operator()(const Command::Trim& c) const {
        out.set("segmentId", c.segment_id);
        out.set("source", to_value(c.source));
    }
    void operator()(const Command::Split& c) const {
        out.set("at", to_value(c.at));
        out.set("newSegmentId", c.new_segment_id);
        out.set("segmentId", c.segment_id);
    }
    void operator()(const Command::Remove& c) const { out.set("id", c.id); }
    void operator()(const Command::Reorder& c) const {
        out.set("segmentId", c.segment_id);
        out.set("toIndex", c.to_index);
    }
    void operator()(const Command::CutUnits& c) const { out.set("unitIds", strings(c.unit_ids)); }
    void operator()(const Command::CutWords& c) const {
        out.set("atomIds", strings(c.atom_ids));
        out.set("occurrenceId", c.occurrence_id);
    }
    void operator()(const Command::RestoreCut& c) const {
        out.set("cutId", c.cut_id);
        out.set("segmentId", c.segment_id);
    }
    void operator()(const Command::SetPauseEdge& c) const {
        out.set("at", to_value(c.at));
        out.set("atomId", c.atom_id);
        out.set("edge", edit::wire_name(c.edge));
        out.set("segmentId", c.segment_id);
        out.set("transcriptId", c.transcript_id);
    }
    void operator()(const Command::CorrectWords& c) const {
        out.set("atomIds", strings(c.atom_ids));
        out.set("occurrenceId", c.occurrence_id);
        out.set("text", c.text);
    }
    void operator()(const Command::ResetWords& c) const {
        out.set("atomIds", strings(c.atom_ids));
        out.set("transcriptId", c.transcript_id);
    }
    void operator()(const Command::SetFlags& c) const {
        out.set("id", c.id);
        out.set("playAudio", c.play_audio);
        out.set("showVideo", c.show_video);
    }
    void operator()(const Command::SetVolume& c) const {
        out.set("id", c.id);
        out.set("volume", c.volume);
    }
    void operator()(const Command::AddOverlay& c) const {
        if (c.asset) out.set("asset", to_value(*c.asset));
        out.set("overlay", to_value(c.overlay));
    }
    void operator()(const Command::UpdateOverlay& c) const { out.set("overlay", to_value(c.overlay)); }
    void operator()(const Command::AddText& c) const {
        out.set("content", to_value(c.content));
        out.set("id", c.id);
        out.set("timeline", to_value(c.timeline));
        out.set("transform", to_value(c.transform));
    }
    void operator()(const Command::SetText& c) const {
        out.set("id", c.id);
        out.set("text", c.text);
    }
    void operator()(const Command::SetTypewriter& c) const {
        out.set("charactersPerSecond", c.characters_per_second ? json::Value(*c.characters_per_second) : json::Value());
        out.set("id", c.id);
    }
    void operator()(const Command::SetTextStyle& c) const {
        if (c.font_size) out.set("fontSize", *c.font_size);
        out.set("id", c.id);
        if (c.max_width) out.set("maxWidth", *c.max_width);
    }
    void operator()(const Command::SetTransform& c) const {
        out.set("id", c.id);
        out.set("transform", to_value(c.transform));
    }
    void operator()(const Command::SetCaptions& c) const { out.set("settings", to_value(c.settings)); }
    void operator()(const Command::SetOutput& c) const { out.set("preset", timeline::wire_name(c.preset)); }
    void operator()(const Command::SetCaptionOverride& c) const { out.set("override", to_value(c.override)); }
    void operator()(const Command::AttachTranscript& c) const { out.set("transcript", to_value(c.transcript)); }
    void operator()(const Command::IdentifyAsset& c) const {
        out.set("assetId", c.asset_id);
        out.set("contentHash", c.content_hash);
    }
    void operator()(const Command::RelinkAsset& c) const {
        out.set("assetId", c.asset_id);
        out.set("contentHash", c.content_hash);
        out.set("locator", to_value(c.locator));
    }
    void operator()(const Command::AdoptExternal& c) const { out.set("project", to_value(c.project)); }
    void operator()(const Command::Rename& c) const { out.set("title", c.title); }
    void operator()(const Command::SetAssetTitle& c) const {
        out.set("assetId", c.asset_id);
        out.set("title", c.title ? json::Value(*c.title) : json::Value());
    }
    void operator()(const Command::SetCaptionBreak& c) const {
        out.set("atomId", c.atom_id);
        out.set("enabled", c.enabled);
        out.set("transcriptId", c.transcript_id);
    }
    void operator()(const Command::Undo&) const {}
    void operator()(const Command::Redo&) const {}
};

}  // namespace

json::Value command_to_json(const Command& command) {
    json::Value out = json::Value::object();
    std::visit(Members{out}, command.value);
    out.set("type", command.kind_word());
    return out;
}

json::Value commands_to_json(std::span<const Command> commands) {
    json::Value out = json::Value::array();
    for (const auto& command : commands) out.push_back(command_to_json(command));
    return out;
}

json::Value request_to_json(const edit::Request& request) {
    json::Value out = json::Value::object();
    if (request.action_name) out.set("actionName", *request.action_name);
    out.set("commands", commands_to_json(request.commands));
    out.set("expectedRevision", request.expected_revision);
    out.set("operationId", request.operation_id);
    out.set("projectId", request.project_id);
    if (request.undo_group) out.set("undoGroup", *request.undo_group);
    return out;
}

}  // namespace tessary::codec
