#pragma once

#include <memory>

#include "TessaryProject/agent/agent_session.hpp"

namespace tessary::editor {

class ProjectEditorStore;

// The media pipeline the agents' "export" and "preview" render through: the same composer, exporter and
// previewer as the window's export, over the snapshot the method has checked, in the calling request's thread.
// Captions use the font at TESSARY_CAPTION_FONT when set, else the shipped one. The exported file is moved into
// place by the exporter; the sources and the project folder are never overwritten. Followed subjects are framed
// without their tracks (as every export of a driver without a window is).
[[nodiscard]] agent::AgentSession::Project::Renderer agentRenderer(std::weak_ptr<ProjectEditorStore> store);

}  // namespace tessary::editor
