// Frame times of the TOPOLOGY view with 500 devices under 40 hubs (hubs shown,
// everything expanded, one device selected) and of the HISTORY view with
// 20,000 records, each drawn in a window of the program's start size on the
// headless harness's context. Each iteration is one frame from NewFrame to
// Render; the median is reported as the counter median_us.
//
//   build/linux/benchmarks/app_views/usb_views_bench

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ui_kit/harness/imgui_harness.hpp"
#include "views/history_view.hpp"
#include "views/topology_view.hpp"
#include "ui_kit/layout.hpp"

namespace mwb::app::views {
namespace {

// 40 hubs (4 root hubs with 9 hubs each) and 460 devices spread over them.
std::vector<UsbDeviceInfo> bus_of_500() {
    // Builds a bus of 40 hubs and 460 other devices, 500 in all.
    std::vector<UsbDeviceInfo> devices;
    auto add = [&](std::string id, std::optional<std::string> parent, UsbDeviceKind kind, std::string name) {
        UsbDeviceInfo d;
        d.id = std::move(id);
        d.parent_id = std::move(parent);
        d.kind = kind;
        d.is_hub = kind == UsbDeviceKind::Hub;
        d.friendly_name = std::move(name);
        d.description = "USB Input Device";
        d.manufacturer = "(Standard system devices)";
        d.vid = 0x046D;
        // pid is the index the device gets, so pids run from 0 to 499, one for each device.
        d.pid = static_cast<std::uint16_t>(devices.size());
        devices.push_back(std::move(d));
    };
    // Every hub id, roots included, to spread the devices over.
    std::vector<std::string> hubs;
    for (int r = 0; r < 4; ++r) {
        // Four root hubs with no parent, each followed by its nine child hubs. hubs[0] is the
        // first root and hubs[1] to hubs[9] are its children.
        const std::string root = "USB\\ROOT_HUB30\\4&" + std::to_string(r);
        add(root, std::nullopt, UsbDeviceKind::Hub, "USB Root Hub (USB 3.0)");
        hubs.push_back(root);
        for (int h = 0; h < 9; ++h) {
            const std::string hub = "USB\\VID_05E3&PID_0610\\5&" + std::to_string(r) + "&" + std::to_string(h);
            add(hub, root, UsbDeviceKind::Hub, "Generic USB Hub");
            hubs.push_back(hub);
        }
    }
    const UsbDeviceKind kinds[] = {UsbDeviceKind::Keyboard, UsbDeviceKind::Mouse, UsbDeviceKind::MassStorage,
                                   UsbDeviceKind::Audio, UsbDeviceKind::Printer};
    // Runs until the total reaches 500, so i goes from 0 to 459.
    for (int i = 0; devices.size() < 500; ++i) {
        // Device i hangs under hubs[i % 40], and its kind cycles through five kinds. For example,
        // device 3 sits under hubs[3], the third child hub of the first root, and is Audio.
        add("USB\\VID_046D&PID_C077\\6&" + std::to_string(i), hubs[static_cast<std::size_t>(i) % hubs.size()],
            kinds[i % 5], "Logitech USB Optical Mouse with a rather long product name " + std::to_string(i));
        // Devices 0, 17, ..., 459 are disabled: 28 of the 460.
        if (i % 17 == 0) devices.back().disabled = true;
    }
    return devices;
}

// Times `body` drawn inside one undecorated window that covers the whole display. The median frame
// time goes into the counter median_us.
void measure_frames(benchmark::State& state, const std::function<void()>& body) {
    ui_kit::testing::Harness harness;
    ImGui::SetCurrentContext(harness.context());
    auto frame = [&] {
        // The theme style is applied again on every frame, as part of the frame being timed.
        ui_kit::apply_theme_style(harness.context(), ui_kit::ThemeMode::Dark);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
        // Uses the draw data so that building and rendering the frame count as used work.
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    };
    // Three untimed frames come first, so the first appearance of windows and layouts falls
    // outside the measure.
    for (int i = 0; i < 3; ++i) frame();
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frame();
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        times.push_back(took.count());
    }
    // Picks the middle sample without a full sort. With 5 times this is the third smallest; with
    // an even count it is the upper of the two middle ones.
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
    state.counters["median_us"] = times[times.size() / 2];
}

void TopologyViewFrame(benchmark::State& state) {
    const ui_kit::Palette palette = ui_kit::palette_for(ui_kit::ThemeMode::Dark);
    // The tree is built once, outside the timed frames.
    const std::vector<TreeNode> tree = build_tree(bus_of_500());
    TopologyViewState view_state;
    view_state.show_hubs = true;
    view_state.show_disabled = true;
    // Device 3's id, which puts a selected row deep inside the expanded tree.
    view_state.selected = "USB\\VID_046D&PID_C077\\6&3";
    measure_frames(state, [&] {
        // The model points at tree and view_state. Both outlive every frame, because
        // measure_frames returns before this function does.
        const TopologyViewClicks clicks = topology_view(palette, {std::nullopt, &tree, &view_state});
        benchmark::DoNotOptimize(clicks);
    });
}
BENCHMARK(TopologyViewFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void TopologyViewFilteredFrame(benchmark::State& state) {
    const ui_kit::Palette palette = ui_kit::palette_for(ui_kit::ThemeMode::Dark);
    const std::vector<TreeNode> tree = build_tree(bus_of_500());
    TopologyViewState view_state;
    // This text is part of the names of devices 45 and 450 to 459. Hubs and disabled devices keep
    // the default view settings.
    view_state.filter = "Mouse with a rather long product name 45";
    measure_frames(state, [&] {
        const TopologyViewClicks clicks = topology_view(palette, {std::nullopt, &tree, &view_state});
        benchmark::DoNotOptimize(clicks);
    });
}
BENCHMARK(TopologyViewFilteredFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void HistoryViewFrame(benchmark::State& state) {
    const ui_kit::Palette palette = ui_kit::palette_for(ui_kit::ThemeMode::Dark);
    std::vector<records::HistoryRecord> records;
    // Record i gets policy i % 4 and disk number i % 9 + 1 (1 to 9). Its time is one less than the
    // record before.
    for (int i = 0; i < 20000; ++i) {
        records.push_back({DeviceKey::serial("4C5300012311201151" + std::to_string(i)),
                           static_cast<records::Policy>(i % 4), "SanDisk Ultra USB Device", "SanDisk",
                           "4C5300012311201151" + std::to_string(i), 0, 1772373909 - i,
                           static_cast<std::uint32_t>(i % 9 + 1), ""});
    }
    std::vector<const records::HistoryRecord*> rows;
    // The pointers go into `records` only after it is full, so no reallocation moves the rows they
    // point at.
    for (const auto& r : records) rows.push_back(&r);
    const HistoryViewModel model{true, std::nullopt, "C:\\ProgramData\\Marrowby\\did-ezodizo\\history.json", &rows};
    measure_frames(state, [&] {
        // A child that fills the rest of the window, with no visible label, and history_view draws
        // inside it.
        ImGui::BeginChild("##view-scroll", ImVec2(0.0f, 0.0f), false);
        const HistoryViewClicks clicks = history_view(palette, model);
        benchmark::DoNotOptimize(clicks);
        ImGui::EndChild();
    });
}
BENCHMARK(HistoryViewFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
}  // namespace mwb::app::views
