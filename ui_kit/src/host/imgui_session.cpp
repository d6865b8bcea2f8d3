/*
 * Creates and destroys the ImGui context and OpenGL3 renderer of a run, and does the renderer's
 * part of each frame: it re-uploads the font atlas when it is no longer built, then frees the
 * atlas's own pixel copy.
 */
#include "host/imgui_session.hpp"

#include <imgui.h>
#include <imgui_impl_opengl3.h>

namespace mwb::ui_kit::host_detail {

ImGuiContextScope::ImGuiContextScope() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
}

ImGuiContextScope::~ImGuiContextScope() { ImGui::DestroyContext(); }

std::expected<void, std::string> OpenGl3Renderer::start() {
    started_ = ImGui_ImplOpenGL3_Init("#version 130");
    if (!started_) return std::unexpected(std::string("the OpenGL renderer could not start"));
    return {};
}

OpenGl3Renderer::~OpenGl3Renderer() {
    if (started_) ImGui_ImplOpenGL3_Shutdown();
}

void renderer_new_frame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // A rebuilt or cleared atlas reports not built, so the old texture goes before a new one is
    // made from the atlas.
    if (!atlas->IsBuilt()) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    if (atlas->TexPixelsRGBA32 != nullptr || atlas->TexPixelsAlpha8 != nullptr) atlas->ClearTexData();
}

}  // namespace mwb::ui_kit::host_detail
