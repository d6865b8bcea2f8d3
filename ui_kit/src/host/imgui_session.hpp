#pragma once
// What both targets' hosts do alike around Dear ImGui: the context of a run,
// which writes no settings or log file, and the OpenGL3 renderer. Each lives
// as long as its object, so the hosts tear them down in reverse order.

#include <expected>
#include <string>

namespace mwb::ui_kit::host_detail {

class ImGuiContextScope {
public:
    ImGuiContextScope();
    ~ImGuiContextScope();
    ImGuiContextScope(const ImGuiContextScope&) = delete;
    ImGuiContextScope& operator=(const ImGuiContextScope&) = delete;
};

// ImGui's OpenGL3 renderer on the current OpenGL 3.0 context (GLSL 1.30).
class OpenGl3Renderer {
public:
    OpenGl3Renderer() = default;
    ~OpenGl3Renderer();
    OpenGl3Renderer(const OpenGl3Renderer&) = delete;
    OpenGl3Renderer& operator=(const OpenGl3Renderer&) = delete;
    [[nodiscard]] std::expected<void, std::string> start();

private:
    bool started_ = false;
};

// The renderer's part of a new frame. Its first call makes the device
// objects and uploads the font atlas; later calls upload the atlas again when
// the application has rebuilt it since (a cleared atlas is not built). The
// atlas's own copy of the pixels is freed once they are uploaded.
void renderer_new_frame();

}  // namespace mwb::ui_kit::host_detail
