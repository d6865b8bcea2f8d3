// The SHADOW MODE view's model and clicks over an App on the simulated
// machine: the driver state at start and on picking the view, the install and
// mount road through the simulated driver, the refusal of a reused disk
// number, and the labels of the disks offered.

#include "frame/shadow_mode_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/app_fixture.hpp"
#include "frame/fake_host.hpp"
#include "frame/view_models.hpp"
#include "support/temp_dir.hpp"

namespace mwb::app::test {
namespace {

using Kind = shadow_install::DriverStatus::Kind;
namespace fs = std::filesystem;

class ShadowModeFrame : public AppFixture {
protected:
    ShadowModeFrame() {
        // Only the folders are made and no driver file is written, so the reading taken at start
        // is NotInstalled, as the first test expects.
        for (const char* f : {"Temp", "Windows/System32/drivers"}) fs::create_directories(dir.path() / f);
        // The disk is added before start(), so the app's first listing already holds it; every
        // test addresses it as disk 3 with serial SER3 and drive E.
        machine.disks().add(usb_disk(3, "SER3", 'E'));
        start();
        // Draining the workers here lets every test begin with the disk rows and the driver
        // reading settled.
        finish_workers();
    }
    // The view is picked; its reading of the driver state is taken in.
    void pick_view() {
        // Only the view field is set; the other rail clicks stay at their defaults, so picking the
        // view toggles no protection, pin or hold.
        views::RailClicks clicks;
        clicks.view = ViewId::ShadowMode;
        frame::apply_rail_clicks(*app, clicks);
        // Picking the view queues a fresh driver reading on the shadow worker; running it here is
        // what makes driver_status current when pick_view returns.
        finish_shadow();
    }
    // The clicks are applied; an action on the shadow worker is taken in.
    void click(const views::ShadowModeViewClicks& shadow) {
        views::CentralClicks clicks;
        clicks.shadow_mode = shadow;
        // The FakeHost stands behind any click that needs the platform, so no real dialog is
        // shown.
        frame::apply_central_clicks(*app, clicks, host);
        finish_shadow();
    }
    void install() {
        // The install is asked of the app directly, for tests that need a usable driver but are
        // not about the install click.
        app->install_shadow_driver();
        finish_shadow();
    }
    // The model is built anew from the app on each call, so each check after a click sees that
    // click's outcome; tests call it again rather than keep an old copy.
    views::ShadowModeViewModel model() { return frame::central_model(*app).shadow_mode; }

    frame::test::FakeHost host;
};

TEST_F(ShadowModeFrame, TheDriverStateIsReadAtStartAndOnEveryPick) {
    EXPECT_EQ(app->shadow.driver_status.kind, Kind::NotInstalled);
    // A system-wide driver appears; picking the view finds it.
    mwb::test::spit(dir.path() / "Windows" / "System32" / "drivers" / "imdisk.sys", "s");
    mwb::test::spit(dir.path() / "Windows" / "System32" / "imdisk.exe", "e");
    machine.virtual_disk_driver().set_system_driver(true);
    pick_view();
    EXPECT_EQ(app->window.current_view, ViewId::ShadowMode);
    EXPECT_EQ(app->shadow.driver_status.kind, Kind::SystemImDisk);
    EXPECT_EQ(model().driver, views::ShadowDriverState::SystemImDisk);
    EXPECT_EQ(model().driver_version, "2.1.1");
    // Picked again while shown, it reads again.
    fs::remove(dir.path() / "Windows" / "System32" / "imdisk.exe");
    pick_view();
    EXPECT_EQ(model().driver, views::ShadowDriverState::NotInstalled);
}

TEST_F(ShadowModeFrame, InstallThenMountTheConnectedDisk) {
    pick_view();
    views::ShadowModeViewClicks install;
    install.install = true;
    click(install);
    // On failure the shadow status text is streamed into the message, with an empty string when
    // there is none.
    ASSERT_EQ(model().driver, views::ShadowDriverState::Running) << model().shadow_status.value_or("");
    EXPECT_EQ(model().stand_in_payloads, shadow_mount::embedded_payloads().stand_ins);
    const auto sources = model().sources;
    ASSERT_EQ(sources.size(), 1u);
    // The one offered source is the fixture's disk, labelled by its drive letter because its row
    // has one.
    EXPECT_EQ(sources[0].prefix, "E:");

    views::ShadowModeViewClicks mount;
    // A mount names both the disk's key and its number; the next test shows that both are checked
    // against each other.
    mount.mounts.push_back({sources[0].key, sources[0].disk_number});
    click(mount);
    // A mount that succeeds leaves no status text.
    EXPECT_EQ(model().shadow_status, std::nullopt);
    ASSERT_EQ(model().mounts.size(), 1u);
    EXPECT_EQ(model().mounts[0].source, "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(model().mounts[0].mode_text, "ReadOnly");
    // The source disk stays offline while its shadow is mounted.
    EXPECT_TRUE(machine.disks().disk(3)->offline);

    views::ShadowModeViewClicks unmount;
    // The unmount is built from the model's own mount row: its device number and source path.
    unmount.unmounts.push_back({model().mounts[0].device_number, model().mounts[0].source});
    click(unmount);
    EXPECT_TRUE(model().mounts.empty());
    EXPECT_FALSE(machine.disks().disk(3)->offline);
}

// A mount whose key no longer matches the disk at that number is refused before anything touches
// the disk.
TEST_F(ShadowModeFrame, AReusedDiskNumberIsNotMounted) {
    pick_view();
    install();
    ASSERT_TRUE(app->shadow.driver_status.usable());
    // Effects are cleared so the loop at the end sees only those of this mount attempt.
    machine.clear_effects();
    views::ShadowModeViewClicks mount;
    // The key GONE does not match disk 3, which holds SER3.
    mount.mounts.push_back({DeviceKey::serial("GONE"), 3});
    click(mount);
    EXPECT_EQ(model().shadow_status, "mount: disk 3 no longer holds Serial(\"GONE\")");
    EXPECT_TRUE(model().mounts.empty());
    EXPECT_FALSE(machine.disks().disk(3)->offline);
    // With no diskpart effect recorded, the refusal came before any change to the disk.
    for (const std::string& e : machine.effects()) EXPECT_EQ(e.find("diskpart"), std::string::npos) << e;
}

TEST_F(ShadowModeFrame, ABlockedDiskComesBackReadOnlyAndTheRowsAreRefreshed) {
    pick_view();
    install();
    ASSERT_TRUE(app->shadow.driver_status.usable());
    const DeviceKey key = DeviceKey::serial("SER3");
    // The block is made as of the app's current time.
    block(key, 3, app->now_millis());
    ASSERT_EQ(app->disks.rows.at(key).state, DiskRowState::Blocked);
    // Something cleared the attribute meanwhile; the row still says BLOCKED.
    machine.disks().modify(3, [](sim::SimDisk& d) { d.read_only = false; });

    views::ShadowModeViewClicks mount;
    mount.mounts.push_back({key, 3});
    click(mount);
    ASSERT_EQ(model().mounts.size(), 1u) << model().shadow_status.value_or("");
    // While the disk is offline its row shows no drive letter, even before the list is read again.
    EXPECT_EQ(app->disks.rows.at(key).drive, "") << "an offline disk shows no volume";
    // A mount queues exactly one rereading of the disk list.
    EXPECT_EQ(threads.queued(ThreadRole::DiskListWorker), 1u) << "the rows are read again";
    finish_workers();
    EXPECT_EQ(app->disks.rows.at(key).drive, "");

    machine.clear_effects();
    // The audit count before the unmount lets the events it adds be picked out.
    const std::size_t before = audit_events().size();
    views::ShadowModeViewClicks unmount;
    unmount.unmounts.push_back({model().mounts[0].device_number, model().mounts[0].source});
    click(unmount);
    EXPECT_FALSE(machine.disks().disk(3)->offline);
    EXPECT_TRUE(machine.disks().disk(3)->read_only);
    // Read-only first, then online.
    const auto effects = machine.effects();
    const auto read_only = std::find(effects.begin(), effects.end(), "disk 3 read-only on");
    const auto online = std::find(effects.begin(), effects.end(), "disk 3 offline off");
    ASSERT_NE(read_only, effects.end());
    ASSERT_NE(online, effects.end());
    // The iterators compare positions in the effect list, so read-only was switched on before the
    // disk came back online.
    EXPECT_LT(read_only, online);
    const auto events = audit_events_since(before);
    // Bringing the source back read-only is audited as one DeviceBlocked event for its key.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<audit::DeviceBlocked>(events[0].value()).device_key, key.text_form());
    EXPECT_EQ(threads.queued(ThreadRole::DiskListWorker), 1u);
    finish_workers();
    // Once the list is read again with the disk online, its row shows E: again.
    EXPECT_EQ(app->disks.rows.at(key).drive, "E:");
}

// Taking a disk offline flushes a volume mounted read-write to it: even
// disarmed, a mount switches its source read-only (audited as a block) before
// it goes offline, and the source comes back online read-only.
TEST_F(ShadowModeFrame, AMountSwitchesItsSourceReadOnlyBeforeItGoesOffline) {
    pick_view();
    install();
    // The disk's first volume is mounted read-write, which is the case where going offline must
    // flush it.
    machine.disks().modify(3, [](sim::SimDisk& d) { d.volumes[0].mount = sim::SimMount::read_write; });
    machine.clear_effects();
    views::ShadowModeViewClicks mount;
    mount.mounts.push_back({DeviceKey::serial("SER3"), 3});
    click(mount);
    ASSERT_EQ(model().mounts.size(), 1u);
    std::vector<std::string> disk_effects;
    for (const std::string& e : machine.effects()) {
        // Only the effects on disk 3 or on volume E are kept, so other effects of the mount do not
        // disturb the order checked below.
        if (e.starts_with("disk 3") || e.starts_with("volume E")) disk_effects.push_back(e);
    }
    EXPECT_EQ(disk_effects, (std::vector<std::string>{"disk 3 read-only on",
                                                      "volume E: flush refused by read-only disk 3; dismounted",
                                                      "disk 3 offline on"}));
    // The row is Blocked after the mount although nothing was armed.
    EXPECT_EQ(app->disks.rows.at(DeviceKey::serial("SER3")).state, app::DiskRowState::Blocked);

    views::ShadowModeViewClicks unmount;
    unmount.unmounts.push_back({model().mounts[0].device_number, model().mounts[0].source});
    click(unmount);
    EXPECT_FALSE(machine.disks().disk(3)->offline);
    EXPECT_TRUE(machine.disks().disk(3)->read_only);
}

TEST_F(ShadowModeFrame, ASourceThatCannotBeSwitchedReadOnlyIsNotMounted) {
    pick_view();
    install();
    // The simulated disk refuses to become read-only; the value set here is the error number that
    // ends the expected status text.
    machine.disks().modify(3, [](sim::SimDisk& d) { d.refuse_read_only = 5; });
    views::ShadowModeViewClicks mount;
    mount.mounts.push_back({DeviceKey::serial("SER3"), 3});
    click(mount);
    EXPECT_TRUE(model().mounts.empty());
    EXPECT_EQ(model().shadow_status,
              "mount: disk 3 not mounted: setting it read-only failed: Access is denied. (os error 5)");
    // Since the read-only step failed first, the disk was never taken offline.
    EXPECT_FALSE(machine.disks().disk(3)->offline);
}

TEST(MountSourceLabels, DescriptionAndPrefix) {
    DiskRows rows;
    // A composite key, no serial, a model of blanks and no drive letter: the label must fall back
    // on the disk number alone.
    DiskRow bare = new_disk_row(DeviceKey::composite(0, 0, 7), 7, "", "", 0, 0, 0);
    bare.model = "  ";
    rows.insert(bare);
    // The serial and model are padded with spaces to show that the description trims them.
    DiskRow full = new_disk_row(DeviceKey::serial("ABC"), 3, "", " ABC ", 0, 0, 0);
    full.drive = "E:";
    full.model = " Flash Disk ";
    rows.insert(full);
    // Disk number zero is still offered, with a drive letter padded by spaces.
    DiskRow zero = new_disk_row(DeviceKey::serial("SYS"), 0, "", "", 0, 0, 0);
    zero.drive = " C: ";
    rows.insert(zero);
    const auto sources = frame::mount_source_labels(rows);
    ASSERT_EQ(sources.size(), 3u);
    for (const views::MountSource& s : sources) {
        SCOPED_TRACE(s.disk_number);
        if (s.disk_number == 7) {
            EXPECT_EQ(s.prefix, "disk 7");
            EXPECT_EQ(s.description, "USB device on disk 7");
        } else if (s.disk_number == 3) {
            EXPECT_EQ(s.prefix, "E:");
            // The trimmed model, the trimmed serial and the drive are joined with middle dots.
            EXPECT_EQ(s.description, "Flash Disk \u00B7 serial ABC \u00B7 E:");
        } else {
            EXPECT_EQ(s.prefix, " C: ");  // the drive as the row has it
            // The description trims the drive while the prefix keeps it as the row has it.
            EXPECT_EQ(s.description, "C:");
        }
    }
}

}  // namespace
}  // namespace mwb::app::test
