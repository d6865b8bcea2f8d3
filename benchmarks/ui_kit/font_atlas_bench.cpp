// The font atlas the program builds at start and again when the screen's
// scale changes: the time to install the kit's fonts and build the atlas as
// the renderer does (RGBA, 4 bytes a pixel), and the texture it gives, at the
// UI scales of the desktop's common settings (the argument is the scale in
// per cent). Counters: width and height in pixels, megabytes of texture and
// glyphs baked.
//
//   build/linux/benchmarks/ui_kit/font_atlas_bench

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "ui_kit/fonts.hpp"

namespace mwb::ui_kit {
namespace {

void FontAtlasBuild(benchmark::State& state) {
    const float scale = static_cast<float>(state.range(0)) / 100.0f;
    ImGuiContext* context = ImGui::CreateContext();
    int width = 0;
    int height = 0;
    for (auto _ : state) {
        install_fonts(context, scale);
        unsigned char* pixels = nullptr;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        benchmark::DoNotOptimize(pixels);
    }
    int glyphs = 0;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) glyphs += font->Glyphs.Size;
    state.counters["width"] = width;
    state.counters["height"] = height;
    state.counters["texture_MB"] = static_cast<double>(width) * height * 4 / (1024.0 * 1024.0);
    state.counters["glyphs"] = glyphs;
    ImGui::DestroyContext(context);
}
BENCHMARK(FontAtlasBuild)->Arg(100)->Arg(125)->Arg(150)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mwb::ui_kit
