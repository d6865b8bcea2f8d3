// Frame time of the DEVICES view with 2, 64 and 20,000 disks in the grid
// (the grid draws the rows on screen only): one whole window
// frame (rail, header, status bar, central panel) built and rendered into draw
// lists on the headless harness's context, at the window's start size. Each
// iteration is one frame; the median frame time over the run is reported as
// the counter median_us (the mean is the benchmark's own time).
//
//   build/linux/benchmarks/app_views/app_views_bench

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ui_kit/harness/imgui_harness.hpp"
#include "views/central_panel.hpp"
#include "views/header.hpp"
#include "views/nav_rail.hpp"
#include "views/status_bar.hpp"

namespace mwb::app::views {
namespace {

CentralModel devices_with_disks(std::size_t disks) {
    CentralModel model;
    model.devices.posture.armed = true;
    model.devices.posture.status_line = "ARMED. New USB devices auto-block at the physical-disk level.";
    model.devices.how_it_works.audit_log_path = "C:\\ProgramData\\Marrowby\\did-ezodizo\\audit.jsonl";
    for (std::size_t i = 0; i < disks; ++i) {
        DeviceRowModel row;
        const std::string serial = "4C53000123091511" + std::to_string(7000 + i);
        row.key = DeviceKey::serial(serial);
        row.disk_number = static_cast<std::uint32_t>(i + 1);
        row.state = i % 3 == 0 ? DiskRowState::Blocked : i % 3 == 1 ? DiskRowState::Unknown : DiskRowState::Unblocked;
        row.drive = i < 23 ? std::string(1, static_cast<char>('D' + i)) + ":" : std::string();
        row.model = "SanDisk Ultra USB 3.0";
        row.serial = serial;
        row.size = 32000000000ull + i;
        row.note = "set readonly @ T+12ms (ioctl 3ms)";
        if (row.state == DiskRowState::Blocked) row.written = WrittenSinceBlock{i * 512, false};
        model.devices.grid.rows.push_back(std::move(row));
    }
    return model;
}

void DevicesViewFrame(benchmark::State& state) {
    ui_kit::testing::Harness harness;
    ImGui::SetCurrentContext(harness.context());
    const ui_kit::Palette palette = ui_kit::palette_for(ui_kit::ThemeMode::Dark);
    const CentralModel model = devices_with_disks(static_cast<std::size_t>(state.range(0)));
    const RailModel rail{
        static_cast<std::uint32_t>(model.devices.grid.rows.size()), 140, 0, ViewId::Devices, true, false, false};
    const StatusBarModel status{std::string("ARMED \u00B7 22 blocked"),
                                static_cast<std::uint32_t>(model.devices.grid.rows.size()), true, true};
    auto frame = [&] {
        ui_kit::apply_theme_style(harness.context(), ui_kit::ThemeMode::Dark);
        ImGui::NewFrame();
        benchmark::DoNotOptimize(nav_rail_panel(palette, rail));
        header_panel(palette);
        benchmark::DoNotOptimize(status_bar_panel(palette, status));
        const CentralClicks clicks = central_panel(palette, model);
        benchmark::DoNotOptimize(clicks);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    };
    for (int i = 0; i < 3; ++i) frame();  // the grid sizes its columns from the frames before

    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frame();
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        times.push_back(took.count());
    }
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
    state.counters["median_us"] = times[times.size() / 2];
}
BENCHMARK(DevicesViewFrame)->Arg(2)->Arg(64)->Arg(20000)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
}  // namespace mwb::app::views
