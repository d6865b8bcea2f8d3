// The About window on the headless harness: texts, buttons, the update
// states, the feature-request form and the time-zone picker, with the
// workers run by the test over an in-memory machine.

#include "ui_kit/about/about_window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>

#include "ui_kit/about/timezone.hpp"
#include "ui_kit/about/fake_machine.hpp"
#include "ui_kit/harness/imgui_harness.hpp"

namespace mwb::ui_kit::about {
namespace {

using testing::FakeMachine;
using testing::ProcessExit;
using ui_kit::testing::DrawnFrame;
using ui_kit::testing::DrawnText;
using ui_kit::testing::Harness;
using ui_kit::testing::shown;

const Palette kDark = palette_for(ThemeMode::Dark);
// Tall enough that the whole content fits without scrolling.
const ImVec2 kDisplay(1020.0f, 1400.0f);
constexpr const char* settings_file = "/home/examiner/AppData/Marrowby/settings.ini";

class FakeHost final : public Host {
public:
    std::vector<std::chrono::milliseconds> repaints;
    std::vector<std::string> opened;
    void request_repaint_after(std::chrono::milliseconds delay) override { repaints.push_back(delay); }
    RepaintHandle repaint_handle() override { return {}; }
    std::expected<void, std::string> open_url(std::string_view url) override {
        opened.emplace_back(url);
        return {};
    }
    float height = kDisplay.y;
    float screen_height() const override { return height; }
    float content_scale() const override { return 1.0f; }
    void request_close() override {}
    FolderPick pick_folder(std::string_view) override { return {}; }
};

ProgramResult curl_says(std::string body) { return {0, std::move(body)}; }

class AboutWindow : public ::testing::Test {
protected:
    Harness harness;
    // Shared-owned, as the workers hold it.
    std::shared_ptr<FakeMachine> shared_machine = std::make_shared<FakeMachine>();
    FakeMachine& machine = *shared_machine;
    FakeHost host;
    ServiceConfig service{"service.example", ReleaseKey{}};
    AboutContext context{machine, host, service, "Marrowby USB Write Blocker", "marrowby-did-ezodizo", "1.1.0"};
    AboutState state;

    explicit AboutWindow(ImVec2 display = kDisplay) : harness(ThemeMode::Dark, display) {
        host.height = display.y;
        state = about_state_new(machine);
        state.open = true;
    }
    ~AboutWindow() override { machine.drop_workers(); }

    void draw() {
        if (state.open) show_about_window(state, kDark, context);
    }
    DrawnFrame settled() {
        harness.frame([&] { draw(); });
        harness.frame([&] { draw(); });
        return harness.frame([&] { draw(); });
    }
    const DrawnText* find(const DrawnFrame& frame, std::string_view text) {
        const DrawnText* t = frame.find(text);
        if (t == nullptr) {
            std::string all;
            for (const DrawnText& d : frame.texts) all += "[" + d.text + "] ";
            ADD_FAILURE() << "no " << text << " in " << all;
        }
        return t;
    }
    DrawnFrame click(std::string_view text) {
        const DrawnFrame frame = settled();
        const DrawnText* t = find(frame, text);
        if (t == nullptr) return frame;
        const DrawnFrame last =
            harness.click(ImVec2((t->min.x + t->max.x) * 0.5f, (t->min.y + t->max.y) * 0.5f), [&] { draw(); });
        harness.pointer_away();
        return last;
    }
};

TEST_F(AboutWindow, ShowsHeaderSectionsAndButtons) {
    const DrawnFrame frame = settled();
    for (const char* text :
         {"About Marrowby USB Write Blocker", "MARROWBY", "Version 1.1.0", "Why this is a forensic tool", "UPDATES",
          "CHECK FOR UPDATES", "GO TO DOWNLOAD PAGE", "DISPLAY TIMEZONE", "System local (auto-detect)",
          "FEATURE REQUESTS", "REQUEST A FEATURE", "Close"}) {
        EXPECT_NE(find(frame, text), nullptr);
    }
    EXPECT_EQ(find(frame, "Version 1.1.0")->colour, shown(kDark.accent));
    EXPECT_EQ(frame.find("Download and install"), nullptr);
}

TEST_F(AboutWindow, ForensicButtonAsksForThePostureWindowAndCloseClosesTheWindow) {
    click("Why this is a forensic tool");
    EXPECT_TRUE(state.why_forensic_clicked);
    click("Close");
    EXPECT_FALSE(state.open);
    EXPECT_EQ(settled().find("Version 1.1.0"), nullptr);
}

// A worker may still run after the window's owner has let the machine go
// (the program closing): every worker holds the machine until it ends.
TEST_F(AboutWindow, EveryWorkerHoldsTheMachineUntilItEnds) {
    machine.programs["curl.exe"] = [](const ProgramRun&) -> Result<ProgramResult> { return curl_says("1.2.0"); };
    const long owners = shared_machine.use_count();
    start_update_check(state, context);
    start_feature_request(state, context);
    EXPECT_EQ(shared_machine.use_count(), owners + 2);
    machine.run_workers();
    EXPECT_EQ(shared_machine.use_count(), owners);
}

TEST_F(AboutWindow, UpdateCheckStates) {
    std::string body = "1.2.0\n";
    machine.programs["curl.exe"] = [&](const ProgramRun&) -> Result<ProgramResult> { return curl_says(body); };
    DrawnFrame frame = click("CHECK FOR UPDATES");
    EXPECT_TRUE(state.checking);
    EXPECT_EQ(machine.queued(), 1u);
    frame = settled();
    EXPECT_NE(find(frame, "CHECKING\u2026"), nullptr);
    EXPECT_EQ(host.repaints.back(), std::chrono::milliseconds(120));
    // A second click while checking starts nothing.
    click("CHECKING\u2026");
    EXPECT_EQ(machine.queued(), 1u);

    machine.run_workers();
    frame = settled();
    EXPECT_FALSE(state.checking);
    EXPECT_EQ(find(frame, "\u25CF Version 1.2.0 is available.")->colour, shown(kDark.accent));
    EXPECT_NE(find(frame, "Download and install"), nullptr);
    EXPECT_NE(find(frame, "CHECK FOR UPDATES"), nullptr);

    // The old line stays while a new check runs, and is replaced by its result.
    body = "1.1.0";
    click("CHECK FOR UPDATES");
    EXPECT_NE(settled().find("\u25CF Version 1.2.0 is available."), nullptr);
    machine.run_workers();
    frame = settled();
    EXPECT_EQ(find(frame, "\u25CF You're on the latest version.")->colour, shown(kDark.success));

    // The service answered: a version with build metadata is a version, the
    // same release as this one.
    body = "1.1.0+build5";
    click("CHECK FOR UPDATES");
    machine.run_workers();
    frame = settled();
    EXPECT_NE(frame.find("\u25CF You're on the latest version."), nullptr);
    EXPECT_EQ(frame.containing("Could not check for updates.").size(), 0u);
    body = "1.2.0+build7";
    click("CHECK FOR UPDATES");
    machine.run_workers();
    EXPECT_NE(settled().find("\u25CF Version 1.2.0+build7 is available."), nullptr);

    machine.programs.erase("curl.exe");
    click("CHECK FOR UPDATES");
    machine.run_workers();
    frame = settled();
    EXPECT_NE(frame.containing("Could not check for updates.").size(), 0u);
}

TEST_F(AboutWindow, ACheckThatEndsWhileClosedShowsOnReopening) {
    machine.programs["curl.exe"] = [](const ProgramRun&) -> Result<ProgramResult> { return curl_says("2.0"); };
    click("CHECK FOR UPDATES");
    state.open = false;
    settled();
    machine.run_workers();
    EXPECT_TRUE(state.checking);  // waits in its channel
    state.open = true;
    const DrawnFrame frame = harness.frame([&] { draw(); });
    (void)frame;
    EXPECT_FALSE(state.checking);
    EXPECT_NE(settled().find("\u25CF Version 2.0 is available."), nullptr);
}

TEST_F(AboutWindow, SelfUpdateFailureShowsItsLineAndSuccessEndsTheProcess) {
    state.update_status = UpdateStatus{UpdateStatus::Kind::Available, "1.2.0"};
    click("Download and install");
    EXPECT_TRUE(state.installing);
    EXPECT_NE(settled().find("Downloading\u2026"), nullptr);
    machine.run_workers();  // curl cannot start: failure
    take_in_install_result(state, machine);
    EXPECT_FALSE(state.installing);
    EXPECT_TRUE(state.install_failed);
    const DrawnFrame frame = settled();
    EXPECT_EQ(find(frame, "\u26A0  Auto-install failed. Try 'Open page instead' and download manually.")->colour,
              shown(kDark.danger));
    EXPECT_EQ(machine.files["/home/examiner/AppData/Marrowby/diagnostics.log"],
              "[1718000000] auto-update curl spawn failed: The system cannot find the file specified. (os error 2)\n");

    // A success is taken in even while the window is closed, and ends the process.
    auto [sender, receiver] = Channel<bool>::make();
    state.install_rx.emplace(std::move(receiver));
    state.open = false;
    sender.send(true);
    try {
        take_in_install_result(state, machine);
        ADD_FAILURE() << "the process did not end";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.code, 0u);
    }
}

// The page opens through the desktop's shell only. Where the shell cannot
// open it, no browser is started from this (elevated) process: the address
// is shown to copy, below the buttons, which stay where they were.
TEST_F(AboutWindow, DownloadPageOpensOnlyThroughTheShellElseShowsTheAddress) {
    const std::string page = "https://service.example/pages/tools.html";
    const std::string why = "The browser could not be opened as the signed-in user. Copy this address into a browser:";
    state.update_status = UpdateStatus{UpdateStatus::Kind::Available, "1.2.0"};
    click("GO TO DOWNLOAD PAGE");
    EXPECT_EQ(machine.opened, std::vector<std::string>{page});
    EXPECT_EQ(settled().find(why), nullptr);

    machine.open_fails = true;
    const ImVec2 before = find(settled(), "Open page instead")->min;
    click("Open page instead");
    EXPECT_EQ(machine.opened, std::vector<std::string>{page});
    EXPECT_TRUE(host.opened.empty());
    const DrawnFrame shown_frame = settled();
    ASSERT_NE(find(shown_frame, why), nullptr);
    ASSERT_NE(find(shown_frame, page), nullptr);
    EXPECT_EQ(find(shown_frame, "Open page instead")->min.y, before.y);
    click("COPY ADDRESS");
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), page);
    EXPECT_TRUE(host.opened.empty());

    // Opened after all: the address goes.
    machine.open_fails = false;
    click("GO TO DOWNLOAD PAGE");
    EXPECT_EQ(machine.opened, (std::vector<std::string>{page, page}));
    EXPECT_EQ(settled().find(why), nullptr);
}

TEST_F(AboutWindow, FeatureRequestForm) {
    std::string posted;
    machine.programs["curl.exe"] = [&](const ProgramRun& r) -> Result<ProgramResult> {
        posted = r.input;
        return curl_says("");
    };
    click("REQUEST A FEATURE");
    EXPECT_TRUE(state.form_open);
    DrawnFrame frame = settled();
    EXPECT_NE(find(frame, "Your email (optional)"), nullptr);
    EXPECT_NE(find(frame, "What would make this tool more useful for your work?"), nullptr);

    state.request = "  \n ";
    click("SUBMIT");
    EXPECT_FALSE(state.sending);  // white space only: disabled

    state.email = " me@lab.example ";
    state.request = " Export to CSV ";
    click("SUBMIT");
    EXPECT_TRUE(state.sending);
    EXPECT_NE(settled().find("SENDING\u2026"), nullptr);
    machine.run_workers();
    frame = settled();
    EXPECT_EQ(
        posted,
        R"({"product":"marrowby-did-ezodizo","version":"1.1.0","email":"me@lab.example","request":"Export to CSV"})");
    EXPECT_TRUE(state.email.empty());
    EXPECT_TRUE(state.request.empty());
    EXPECT_EQ(find(frame, "\u25CF Thanks - request received.")->colour, shown(kDark.success));

    machine.programs.erase("curl.exe");
    state.request = "again";
    click("SUBMIT");
    machine.run_workers();
    frame = settled();
    EXPECT_NE(frame.containing("Could not send.").size(), 0u);
    EXPECT_EQ(state.request, "again");  // kept for another try

    click("Cancel");
    EXPECT_FALSE(state.form_open);
    EXPECT_FALSE(state.feature_result);
}

TEST_F(AboutWindow, WeeklyCheckBoxIsStoredAtOnce) {
    const DrawnFrame frame = settled();
    const DrawnText* label =
        find(frame, "Check for a new version once a week (sends only the product id and current version)");
    ASSERT_NE(label, nullptr);
    // The box sits left of its label.
    harness.click(ImVec2(label->min.x - 14.0f, (label->min.y + label->max.y) * 0.5f), [&] { draw(); });
    EXPECT_TRUE(state.settings.check_updates_weekly);
    EXPECT_EQ(machine.files[settings_file], "check_updates_weekly=true\n");
}

TEST_F(AboutWindow, TimezonePickerOpensPicksAndStores) {
    DrawnFrame frame = click("System local (auto-detect)");
    frame = settled();
    for (const TimezoneRow& row : timezone_rows) EXPECT_NE(frame.find(row.label), nullptr) << row.label;
    // The stored row is highlighted.
    const std::vector<const DrawnText*> local = frame.containing("System local (auto-detect)");
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[1]->colour, shown(kDark.accent_hover));

    click("Japan - Tokyo (JST)");
    EXPECT_EQ(state.settings.display_timezone, "Asia/Tokyo");
    EXPECT_EQ(machine.files[settings_file], "check_updates_weekly=false\ndisplay_timezone=Asia/Tokyo\n");
    frame = settled();
    EXPECT_NE(frame.find("Japan - Tokyo (JST)"), nullptr);
    EXPECT_EQ(frame.find("New Zealand - Auckland"), nullptr);  // closed

    // A click on the box opens, a second closes; Escape closes too.
    click("Japan - Tokyo (JST)");
    EXPECT_NE(settled().find("New Zealand - Auckland"), nullptr);
    harness.key(ImGuiKey_Escape, true);
    harness.frame([&] { draw(); });
    harness.key(ImGuiKey_Escape, false);
    EXPECT_EQ(settled().find("New Zealand - Auckland"), nullptr);
}

// The program's window at its start size and at its least size: the list
// stays inside it and scrolls, so the last zone can be reached and picked.
class AboutWindowIn1020x740 : public AboutWindow {
protected:
    AboutWindowIn1020x740() : AboutWindow(ImVec2(1020.0f, 740.0f)) {}
};
class AboutWindowIn780x560 : public AboutWindow {
protected:
    AboutWindowIn780x560() : AboutWindow(ImVec2(780.0f, 560.0f)) {}
};

void pick_the_last_zone(Harness& harness, AboutState& state, const std::function<void()>& draw, float display_height) {
    auto settle = [&] {
        harness.frame(draw);
        harness.frame(draw);
        return harness.frame(draw);
    };
    DrawnFrame frame = settle();
    const DrawnText* box = frame.find("System local (auto-detect)");
    ASSERT_NE(box, nullptr);
    harness.click(ImVec2((box->min.x + box->max.x) * 0.5f, (box->min.y + box->max.y) * 0.5f), draw);
    frame = settle();
    // The list's own copy of the stored zone is the highlighted one.
    const DrawnText* stored = nullptr;
    for (const DrawnText* t : frame.containing("System local (auto-detect)"))
        if (t->colour == shown(kDark.accent_hover)) stored = t;
    ASSERT_NE(stored, nullptr);
    for (const TimezoneRow& row : timezone_rows) {
        for (const DrawnText* t : frame.containing(row.label)) {
            EXPECT_GE(t->min.y, 0.0f) << row.label;
            EXPECT_LE(t->max.y, display_height) << row.label << " is drawn outside the window";
        }
    }
    // Turned down to its end over the list, the wheel brings the last zone in.
    harness.move_pointer(ImVec2((stored->min.x + stored->max.x) * 0.5f, (stored->min.y + stored->max.y) * 0.5f));
    harness.wheel(-40.0f);
    frame = settle();
    const DrawnText* last = frame.find("New Zealand - Auckland");
    ASSERT_NE(last, nullptr);
    EXPECT_LE(last->max.y, display_height);
    harness.click(ImVec2((last->min.x + last->max.x) * 0.5f, (last->min.y + last->max.y) * 0.5f), draw);
    harness.pointer_away();
    EXPECT_EQ(state.settings.display_timezone, "Pacific/Auckland");
    EXPECT_EQ(settle().find("UTC - London (GMT/BST)"), nullptr) << "the pick closes the list";
}

TEST_F(AboutWindowIn1020x740, TheLastZoneCanBeReachedAndPicked) {
    pick_the_last_zone(
        harness, state, [&] { draw(); }, 740.0f);
}

TEST_F(AboutWindowIn780x560, TheLastZoneCanBeReachedAndPicked) {
    pick_the_last_zone(
        harness, state, [&] { draw(); }, 560.0f);
}

// Without a release key nothing could verify a download: the window says so
// in place of an install that would only fail.
TEST_F(AboutWindow, ABuildWithoutAReleaseKeyOffersNoInstall) {
    service.release_key.reset();
    state.update_status = UpdateStatus{UpdateStatus::Kind::Available, "1.2.0"};
    const DrawnFrame frame = settled();
    EXPECT_NE(find(frame, "\u25CF Version 1.2.0 is available."), nullptr);
    EXPECT_EQ(frame.find("Download and install"), nullptr);
    EXPECT_EQ(std::string(no_release_key_text),
              "\u26A0  This build carries no release key to verify a download, so it cannot install one itself. Use "
              "'Open page instead' and download manually.");
    const std::vector<const DrawnText*> lines = frame.containing("This build carries no release key");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->colour, shown(kDark.warning));
    click("Open page instead");
    EXPECT_EQ(machine.opened, std::vector<std::string>{"https://service.example/pages/tools.html"});
    EXPECT_FALSE(state.installing);
}

// Every text and size of the window at the screen's scale: at 150 % each
// text (the update result, the form and the time-zone list open too) is drawn
// half as large again as at 100 %, and so is the window.
TEST(AboutWindowScale, EveryTextAndTheWindowAreDrawnAtTheScreensScale) {
    const auto compared =
        ui_kit::testing::compare_scales(1.5f, kDisplay, "About Marrowby USB Write Blocker", [](Harness& harness) {
            auto machine = std::make_shared<FakeMachine>();
            FakeHost host;
            host.height = harness.scale() * kDisplay.y;
            ServiceConfig service{"service.example", std::nullopt};
            AboutContext context{*machine, host, service, "Marrowby USB Write Blocker", "marrowby-did-ezodizo",
                                 "1.1.0"};
            AboutState state = about_state_new(*machine);
            state.open = true;
            state.update_status = UpdateStatus{UpdateStatus::Kind::Available, "1.2.0"};
            state.form_open = true;
            state.feature_result = FeatureResult::Failed;
            state.timezone_list_open = true;
            const Palette palette = harness.palette();
            DrawnFrame frame;
            for (int i = 0; i < 3; ++i) frame = harness.frame([&] { show_about_window(state, palette, context); });
            machine->drop_workers();
            return frame;
        });
    EXPECT_TRUE(compared.not_scaled.empty()) << ::testing::PrintToString(compared.not_scaled);
    EXPECT_GE(compared.compared, 20u) << "the texts of both frames were compared";
    EXPECT_NEAR(compared.width_scaled, compared.width_at_one * 1.5f, 2.0f);
}

TEST_F(AboutWindow, AnUnknownStoredZoneShowsUtcAndHighlightsNoRow) {
    machine.files[settings_file] = "display_timezone=Europe/Berlin\n";
    state = about_state_new(machine);
    state.open = true;
    click("UTC");
    const DrawnFrame frame = settled();
    for (const DrawnText* t : frame.containing("UTC")) EXPECT_NE(t->colour, shown(kDark.accent_hover)) << t->text;
    EXPECT_EQ(state.settings.display_timezone, "Europe/Berlin");
}

}  // namespace
}  // namespace mwb::ui_kit::about
