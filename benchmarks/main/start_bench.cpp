// Start to the first drawn frame, as the program has it: the fonts and the
// theme are installed, the App (lockdown state, store loader, PnP listener,
// disk counters, SessionStart) and its About part are made, and the first
// frame is built and rendered. Then frames run until the store loader's
// audit log, history and HID policy are taken in.
//
//   StartToFirstFrame/0   the shipped scenario, no stores yet
//   StartToFirstFrame/1   ... and a history of 100,000 records
//   StartToFirstFrame/2   ... and an audit log of 1 GB
//
// Counters: first_frame_ms (the measured time) and stores_loaded_ms, both
// from the start; fonts_ms (fonts and theme) and app_ms (the App and its
// About part), the parts of the first; each the median of the runs. The 1 GB log is one real entry
// line repeated, then a last entry: opening reads only the end.
//
// The machine's files live in a folder under the system's temporary folder
// (MWB_BENCH_DIR overrides it).
//
//   build/linux/benchmarks/main/start_bench

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <ui_kit/fonts.hpp>
#include <ui_kit/theme.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/sim_machine_access.hpp"
#include "audit_log/audit_log.hpp"
#include "entry/sim_scenario.hpp"
#include "frame/about_part.hpp"
#include "frame/fake_host.hpp"
#include "frame/frame.hpp"
#include "platform/sim/machine.hpp"
#include "records/history.hpp"
#include "support/bench_support.hpp"
#include "support/seeded_history.hpp"

namespace mwb::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t history_records = 100'000;
constexpr std::uint64_t log_bytes = std::uint64_t{1} << 30;

// Opens the machine's log once, appends entries and repeats the first line
// until the file holds `log_bytes`, then writes a last real entry.
bool seed_log(sim::Machine& machine) {
    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    std::string line;
    fs::path path;
    {
        auto log = audit::AuditLog::open(ctx, machine.secrets());
        if (!log) return false;
        path = log->path();
        auto entry = log->append(audit::SessionStart{"bench", "1"});
        if (!entry) return false;
        line = *entry->serialize_compact() + "\n";
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        std::string block;
        while (block.size() < (std::size_t{1} << 20)) block += line;
        for (std::uint64_t written = line.size(); written < log_bytes; written += block.size()) out << block;
        if (!out) return false;
    }
    auto log = audit::AuditLog::open(ctx, machine.secrets());
    return log && log->append(audit::SessionEnd{});
}

void StartToFirstFrame(benchmark::State& state) {
    bench::Workspace workspace("mwb-start-bench");
    const fs::path root = workspace.root() / "machine";
    {
        sim::Machine machine(root);
        if (state.range(0) >= 1) bench::seed_history(machine, history_records);
        if (state.range(0) >= 2 && !seed_log(machine)) {
            state.SkipWithError("the log could not be written");
            return;
        }
    }
    std::vector<double> first_frames;
    std::vector<double> loaded;
    std::vector<double> fonts_ms;
    std::vector<double> app_ms;
    for (auto _ : state) {
        sim::Machine machine(root);
        if (!entry::load_program_scenario(machine, std::nullopt)) {
            state.SkipWithError("the shipped scenario did not load");
            break;
        }
        KeptThreads threads;
        const MachineAccess access = sim_machine_access(machine, threads);
        frame::test::FakeHost host;
        ImGuiContext* context = ImGui::CreateContext();
        {
            ImGuiIO& io = ImGui::GetIO();
            io.IniFilename = nullptr;
            io.DisplaySize = ImVec2(1020.0f, 740.0f);
            io.DeltaTime = 1.0f / 60.0f;
        }
        auto draw = [&](App& app, frame::AboutPart& about) {
            ImGui::NewFrame();
            frame::update_frame(app, about, host, 1.0f);
            ImGui::Render();
        };

        const auto start = Clock::now();
        ui_kit::install_fonts(context, 1.0f);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
        ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
        ui_kit::apply_theme_style(context, ui_kit::ThemeMode::Dark, 1.0f);
        const auto fonts = Clock::now();
        auto app = std::make_unique<App>(access);
        auto about = std::make_unique<frame::AboutPart>(access, machine.program_host());
        const auto made = Clock::now();
        draw(*app, *about);
        const auto first = Clock::now();
        while (app->stores.loading()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            draw(*app, *about);
        }
        const auto done = Clock::now();

        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
        first_frames.push_back(std::chrono::duration<double, std::milli>(first - start).count());
        fonts_ms.push_back(std::chrono::duration<double, std::milli>(fonts - start).count());
        app_ms.push_back(std::chrono::duration<double, std::milli>(made - fonts).count());
        loaded.push_back(std::chrono::duration<double, std::milli>(done - start).count());
        if (!app->stores.audit_log || !app->stores.history) state.SkipWithError("a store did not load");
        app->on_exit();
        about.reset();
        app.reset();
        ImGui::DestroyContext(context);
        machine.notifications().close();
        threads.join_all();
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["first_frame_ms"] = median(first_frames);
    state.counters["stores_loaded_ms"] = median(loaded);
    state.counters["fonts_ms"] = median(fonts_ms);
    state.counters["app_ms"] = median(app_ms);
}
BENCHMARK(StartToFirstFrame)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace mwb::app
