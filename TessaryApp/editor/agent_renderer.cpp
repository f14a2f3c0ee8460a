/*
 * Builds the two callbacks through which an agent session renders: one exports a movie, the other
 * writes preview stills and, on request, sound. Each locks the store for the length of its call,
 * prepares a composition from the snapshot it is handed and runs the media library on it. Failures
 * there become store errors, and a success comes back as JSON. Between calls the callbacks hold
 * the store weakly, so a renderer does not keep a closed project's store alive.
 */
#include "TessaryApp/editor/agent_renderer.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "TessaryApp/editor/project_editor_store.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "TessaryMedia/composition/caption_font.hpp"
#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/export/export_leveler.hpp"
#include "TessaryMedia/export/media_exporter.hpp"
#include "TessaryMedia/export/media_previewer.hpp"
#include "base/try.hpp"

namespace tessary::editor {
namespace fs = std::filesystem;
using platform::JsonValue;
using project::Result;
using project::StoreError;

namespace {

StoreError agentRenderError(const media::MediaRenderError& error) {
    return {error.code, error.message, error.detail, error.file};
}

// The agents' caption font: the file TESSARY_CAPTION_FONT names, else the shipped one.
Result<media::CaptionFont> agentCaptionFont() {
    // Read at each render, so a change of the variable counts from the next one. A chosen file
    // that fails to load is an error; the bundled font does not step in for it.
    const char* chosen = std::getenv("TESSARY_CAPTION_FONT");
    auto font = chosen != nullptr ? media::CaptionFont::fromFile(chosen) : media::CaptionFont::bundled();
    if (!font) return std::unexpected(agentRenderError(font.error()));
    return std::move(*font);
}

Result<std::shared_ptr<const media::MediaComposition>> agentComposition(const agent::SharedSnapshot& snapshot,
                                                                        const fs::path& directory,
                                                                        std::stop_token stop) {
    media::CaptionFont font = TRY(agentCaptionFont());
    auto composition = media::MediaComposer().prepare(snapshot->plan(), directory, std::move(font), {}, stop);
    if (!composition) return std::unexpected(agentRenderError(composition.error()));
    return std::move(*composition);
}

// The caller's strong pointer keeps the store alive until its render returns, even when the
// project closes meanwhile.
Result<std::shared_ptr<ProjectEditorStore>> openStore(const std::weak_ptr<ProjectEditorStore>& store) {
    auto held = store.lock();
    if (!held) return std::unexpected(StoreError{"cancelled", "The project closed before the render started."});
    return held;
}

}  // namespace

agent::AgentSession::Project::Renderer agentRenderer(std::weak_ptr<ProjectEditorStore> store) {
    agent::AgentSession::Project::Renderer renderer;
    renderer.exportVideo = [store](const agent::SharedSnapshot& snapshot, const fs::path& output,
                                   const std::function<void(std::string_view, double)>& progress,
                                   std::stop_token stop) -> Result<JsonValue> {
        const auto held = TRY(openStore(store));
        const fs::path directory = held->directory();
        // Listed before the costly work, so a failure here ends the export with nothing rendered.
        // The exporter gets the list through its options.
        auto protecting = protectedFiles(*snapshot, directory);
        if (!protecting)
            return std::unexpected(
                StoreError{protecting.error().code.value_or("file_error"), protecting.error().message});
        const auto composition = TRY(agentComposition(snapshot, directory, stop));
        media::MediaExportOptions options;
        options.protecting = std::move(*protecting);
        options.loudness = media::LoudnessTarget{};  // -14 LUFS, -1 dBTP, 20 dB boost, 0.5 dB headroom, 6 dB limiting
        // Moved into place through the store, after any edit running there, as the window's exports are.
        options.publication = publication(held, stop);
        // Calling an empty std::function throws, so the wrappers are set only when there is
        // something to call. Both stages share the caller's callback and are told apart by name:
        // 0.5 of the render arrives as "render", 0.5.
        if (progress) {
            options.progress = [progress](double fraction) { progress("render", fraction); };
            options.loudnessProgress = [progress](double fraction) { progress("loudness", fraction); };
        }
        auto receipt = media::MediaExporter().exportComposition(*composition, output, options, stop);
        if (!receipt) return std::unexpected(agentRenderError(receipt.error()));
        auto json = platform::parse_json(media::receipt_json(*receipt));
        if (!json) return std::unexpected(StoreError{"operation_failed", "The export receipt could not be encoded."});
        return std::move(*json);
    };
    renderer.preview = [store](const agent::SharedSnapshot& snapshot, double start, double end, int frames, bool audio,
                               std::stop_token stop) -> Result<JsonValue> {
        const auto held = TRY(openStore(store));
        const auto composition = TRY(agentComposition(snapshot, held->directory(), stop));
        auto folder = media::MediaPreviewer::freshDirectory();
        if (!folder) return std::unexpected(agentRenderError(folder.error()));
        auto rendered = media::MediaPreviewer::render(*composition, start, end, frames, audio, *folder, stop);
        // On success the folder stays, because the reply names the files in it. On failure the
        // caller never learns its path, so it is removed here, with the error_code overload so
        // that a failed removal does not hide the render's error.
        if (!rendered) {
            std::error_code ignored;  // a folder that cannot be removed only stays in the temporary directory
            fs::remove_all(*folder, ignored);
            return std::unexpected(agentRenderError(rendered.error()));
        }
        return media::to_json(*rendered);
    };
    return renderer;
}

}  // namespace tessary::editor
