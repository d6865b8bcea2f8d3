// The About window and the forensic posture window in the program's frame,
// over an App on the simulated machine: the rail opens About, its button the
// posture window, Escape closes one window a press, an update check asks the
// simulated web service, and a self-update's result is taken in every frame.
#include <gtest/gtest.h>
#include <imgui.h>

#include <ui_kit/about/service.hpp>

#include "app/app_fixture.hpp"
#include "frame/about_part.hpp"
#include "frame/fake_host.hpp"
#include "frame/frame.hpp"
#include "ui_kit/harness/imgui_harness.hpp"

namespace mwb::app::test {
namespace {

using ui_kit::testing::DrawnFrame;
using ui_kit::testing::DrawnText;

ImVec2 centre_of(const DrawnText& t) { return {(t.min.x + t.max.x) * 0.5f, (t.min.y + t.max.y) * 0.5f}; }

class AboutFrame : public AppFixture {
protected:
    ui_kit::testing::Harness harness;
    frame::test::FakeHost host;
    std::unique_ptr<frame::AboutPart> about;

    AboutFrame() {
        start();
        finish_workers();
        about = std::make_unique<frame::AboutPart>(access(), machine.program_host());
    }
    ~AboutFrame() override { about.reset(); }

    void body() { frame::update_frame(*app, *about, host); }
    DrawnFrame settled() {
        harness.frame([&] { body(); });
        harness.frame([&] { body(); });
        return harness.frame([&] { body(); });
    }
    DrawnFrame click(std::string_view text) {
        const DrawnFrame before = settled();
        const DrawnText* t = before.find(text);
        EXPECT_NE(t, nullptr) << text;
        if (t == nullptr) return before;
        DrawnFrame landed = harness.click(centre_of(*t), [&] { body(); });
        harness.pointer_away();
        return landed;
    }
    void escape() {
        harness.key(ImGuiKey_Escape, true);
        harness.frame([&] { body(); });
        harness.key(ImGuiKey_Escape, false);
    }
};

TEST_F(AboutFrame, RailOpensAboutItsButtonThePostureWindowAndEscapeClosesOneAPress) {
    // The rail opens while the pointer is over it: hover first, then click.
    harness.move_pointer(ImVec2(20.0f, 300.0f));
    const DrawnFrame rail = settled();
    const DrawnText* item = rail.find("ABOUT");
    ASSERT_NE(item, nullptr);
    harness.click(ImVec2(26.0f, centre_of(*item).y), [&] { body(); });  // its glyph, on the rail's strip
    EXPECT_TRUE(about->state.open);
    EXPECT_NE(settled().find("Version 1.1.0"), nullptr);

    click("Why this is a forensic tool");
    EXPECT_TRUE(app->window.forensic_open);
    EXPECT_FALSE(about->state.why_forensic_clicked);
    EXPECT_NE(settled().find("FORENSIC POSTURE"), nullptr);

    escape();
    EXPECT_FALSE(app->window.forensic_open);
    EXPECT_TRUE(about->state.open);
    EXPECT_EQ(settled().find("FORENSIC POSTURE"), nullptr);
    escape();
    EXPECT_FALSE(about->state.open);
    EXPECT_EQ(settled().find("Version 1.1.0"), nullptr);
}

// Escape closes the open time-zone list first, and only the list: the About
// window stays open, and once it is closed and opened again no list waits
// there for the next click to store a zone. (Each press is a frame of its
// own after a frame without it.)
TEST_F(AboutFrame, EscapeClosesTheTimeZoneListBeforeAnyWindow) {
    about->state.open = true;
    click("System local (auto-detect)");
    ASSERT_NE(settled().find("Pacific - Los Angeles (PST/PDT)"), nullptr);
    escape();
    EXPECT_TRUE(about->state.open);
    EXPECT_EQ(settled().find("Pacific - Los Angeles (PST/PDT)"), nullptr);
    escape();
    EXPECT_FALSE(about->state.open);

    // With the posture window open over About too: the list, then the
    // posture window, then About.
    about->state.open = true;
    click("System local (auto-detect)");
    app->window.forensic_open = true;
    ASSERT_NE(settled().find("Pacific - Los Angeles (PST/PDT)"), nullptr);
    escape();
    EXPECT_TRUE(app->window.forensic_open);
    EXPECT_TRUE(about->state.open);
    EXPECT_EQ(settled().find("Pacific - Los Angeles (PST/PDT)"), nullptr);
    escape();
    EXPECT_FALSE(app->window.forensic_open);
    EXPECT_TRUE(about->state.open);
    settled();
    escape();
    EXPECT_FALSE(about->state.open);

    // Opened again, About shows no list, and nothing was picked.
    about->state.open = true;
    EXPECT_EQ(settled().find("Pacific - Los Angeles (PST/PDT)"), nullptr);
    EXPECT_EQ(about->state.settings.display_timezone, std::nullopt);
}

// The posture window states what this build carries and what this run
// polls: this workbench build carries the stand-in driver files.
TEST_F(AboutFrame, ThePostureWindowSaysWhatThisBuildAndRunDo) {
    ASSERT_TRUE(app->shadow_payloads_are_stand_ins());
    app->window.forensic_open = true;
    for (const bool counters : {true, false}) {
        app->disks.counters_on = counters;
        const DrawnFrame frame = settled();
        EXPECT_NE(frame.find("No kernel driver in this build"), nullptr);
        EXPECT_EQ(frame.find("Bundled signed kernel driver"), nullptr);
        const bool polls_shown = !frame.containing("Polls IOCTL_DISK_GET_PERFORMANCE").empty();
        const bool not_in_run_shown = !frame.containing("Not in this run: the disk I/O counters").empty();
        EXPECT_EQ(polls_shown, counters);
        EXPECT_EQ(not_in_run_shown, !counters);
    }
}

TEST_F(AboutFrame, UpdateCheckAsksTheSimulatedService) {
    const ui_kit::about::ServiceConfig service = ui_kit::about::build_service_config();
    machine.web().put(ui_kit::about::service_url(service, ui_kit::about::version_path, product_id),
                      {200, "1.2.0\n", std::nullopt});
    about->state.open = true;
    click("CHECK FOR UPDATES");
    EXPECT_EQ(threads.queued(ThreadRole::AboutWorker), 1u);
    threads.run_workers(ThreadRole::AboutWorker);
    const DrawnFrame frame = settled();
    EXPECT_NE(frame.find("\u25CF Version 1.2.0 is available."), nullptr);
    ASSERT_EQ(machine.web().requests().size(), 1u);
    EXPECT_EQ(machine.web().requests()[0].user_agent, "marrowby-did-ezodizo/1.1.0");
}

TEST_F(AboutFrame, ASelfUpdateResultIsTakenInWhileTheAboutWindowIsClosed) {
    auto [sender, receiver] = Channel<bool>::make();
    about->state.install_rx.emplace(std::move(receiver));
    about->state.installing = true;
    about->state.open = false;
    ASSERT_TRUE(sender.send(false));
    harness.frame([&] { body(); });
    EXPECT_FALSE(about->state.installing);
    EXPECT_TRUE(about->state.install_failed);
}

// The simulated machine's program host, but ending the process throws
// ProcessEnded out of the frame instead, so the test sees the exit and what
// came before it in its own process, with every thread running.
struct ProcessEnded {
    std::uint32_t code;
};

class ExitRecordingHost final : public platform::ProgramHost {
public:
    explicit ExitRecordingHost(platform::ProgramHost& inner) : inner_(inner) {}
    Result<platform::Path> program_data_folder() const override { return inner_.program_data_folder(); }
    Result<platform::Path> current_exe() const override { return inner_.current_exe(); }
    Result<platform::Path> system_folder() const override { return inner_.system_folder(); }
    Result<std::string> to_console_code_page(std::string_view utf8) const override {
        return inner_.to_console_code_page(utf8);
    }
    Result<void> open_url_unelevated(std::string_view url) override { return inner_.open_url_unelevated(url); }
    [[noreturn]] void exit_process(std::uint32_t code) override { throw ProcessEnded{code}; }

private:
    platform::ProgramHost& inner_;
};

// A successful self-update ends the process from a frame: the session ends
// first, so the audit log closes with SessionEnd.
TEST_F(AboutFrame, ASuccessfulSelfUpdateEndsTheSessionBeforeTheProcessEnds) {
    ExitRecordingHost exit_host(machine.program_host());
    frame::AboutPart part(access(), exit_host, [this] { close(); });
    auto [sender, receiver] = Channel<bool>::make();
    part.state.install_rx.emplace(std::move(receiver));
    part.state.installing = true;
    ASSERT_TRUE(sender.send(true));
    const std::size_t before = audit_events().size();
    std::optional<std::uint32_t> exit_code;
    try {
        harness.frame([&] { frame::update_frame(*app, part, host); });
    } catch (const ProcessEnded& ended) {
        exit_code = ended.code;
    }
    EXPECT_EQ(exit_code, 0u) << "the process was not ended";
    EXPECT_EQ(audit_events_since(before), std::vector<AuditEvent>{audit::SessionEnd{}});
}

TEST_F(AboutFrame, SettingsAreReadAtStart) {
    std::filesystem::create_directories(std::filesystem::path(*machine.env("APPDATA")) / "Marrowby");
    mwb::test::spit(std::filesystem::path(*machine.env("APPDATA")) / "Marrowby" / "settings.ini",
                    "check_updates_weekly=yes\ndisplay_timezone=Asia/Tokyo\n");
    frame::AboutPart fresh(access(), machine.program_host());
    EXPECT_TRUE(fresh.state.settings.check_updates_weekly);
    EXPECT_EQ(fresh.state.settings.display_timezone, "Asia/Tokyo");
    EXPECT_FALSE(fresh.state.open);
}

}  // namespace
}  // namespace mwb::app::test
