// The About window's services over the simulated machine: the settings file
// and diagnostics log, the update check's and the self-update's curl
// conversations with the simulated web service, the signature check, the
// installer script as written and started, the feature request, and links.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <ui_kit/about/feature_request.hpp>
#include <ui_kit/about/service.hpp>
#include <ui_kit/about/settings.hpp>
#include <ui_kit/about/updates.hpp>

#include "frame/about_machine.hpp"
#include "crypto/crypto.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/win_errors.hpp"
#include "support/faulty_files.hpp"
#include "platform/admin_folders.hpp"
#include "support/other_owner.hpp"
#include "support/temp_dir.hpp"

namespace mwb::frame {
namespace {

namespace about = ui_kit::about;
using about::UpdateStatus;
using mwb::test::slurp;
using mwb::test::spit;

// The simulated web service answers under this host, and the Rig's ServiceConfig names it. The
// three URLs are what the About services are expected to build from that host and the product id,
// so a test can serve a page at one of them before calling a service.
constexpr const char* host = "service.example";
constexpr const char* version_url = "https://service.example/pages/version/marrowby-did-ezodizo.txt";
constexpr const char* download_url = "https://service.example/downloads/marrowby-did-ezodizo.exe";
constexpr const char* feature_url = "https://service.example/api/feature-request.php";

// The SHA-256 of the program file publish(1'000'000) makes, and Ed25519
// signatures (RFC 8032, computed with an independent implementation) of
// release statements of it, by the keys of the seeds 32 x 0x07 (the release
// key) and 32 x 0x09.
constexpr std::string_view program_sha256 = "e33d4992a77cbf622008d2a5afb1cc7d40888806df3c8a47409a35d7298b7f63";
// One release statement's fields: the product and version it names, the hex SHA-256 of the program
// file, and the hex Ed25519 signature over the statement. Each constant after good_release differs
// from it in one respect only, so that exactly one check in the self-update refuses it.
struct SignedCase {
    std::string_view product;
    std::string_view version;
    std::string_view sha256;
    std::string_view signature;
};
// The statement the self-update should accept. It names 1.2.0, which is newer than the 1.1.0 the
// tests run as, and it carries the hash of the file publish(1'000'000) serves. Every failure case
// publishes it first, so only that case's own change can make the update fail.
constexpr SignedCase good_release{
    "marrowby-did-ezodizo", "1.2.0", program_sha256,
    "66e577ccec15472eaaaea6f83b61c04ba9505078ce7c232970290d945eb2eb91f46bb3272b16548aa53c8b5dcff07dc95a9361f73eb04f5"
    "6b58606a6153e600c"};
// The same fields as good_release, but signed by the key of the second seed. Only the signature
// verification against the configured release key rejects it.
constexpr SignedCase by_other_key{
    "marrowby-did-ezodizo", "1.2.0", program_sha256,
    "26d5132fe5c3b5cdc1ae2bb52605d5a8ea3ef053acb34ba281587a00d4bd33320e225ab6a11324c1c3fce3382af35886ebb3497d7111f4e"
    "c1bf2152ef39b7f03"};
// Validly signed by the release key, but 1.0.9 is older than the running 1.1.0, so the version
// comparison refuses it after the signature verifies.
constexpr SignedCase older_release{
    "marrowby-did-ezodizo", "1.0.9", program_sha256,
    "6842b7e6f86cce4a64cde8de2adbfbf1dc3589f29b358f48b88d6846296b7fb121da05f6b9403c4360a1407fa4b4a53238c5a10aacb50d6f"
    "343a1b0cdefee80a"};
// Signed for exactly the running version. "Not newer" also covers equal, so re-installing the same
// release is refused.
constexpr SignedCase same_release{
    "marrowby-did-ezodizo", "1.1.0", program_sha256,
    "c762b08bf719f3bd12de70bbaa37da0e9d30aab50c3f32a34b71becb807ae0a0c79564f7c53c96ab84984024045bc33877df4ad4d7286d72"
    "85427f2d9466cf0b"};
// A pre-release of the running version counts as older than 1.1.0 itself, so it is refused as not
// newer.
constexpr SignedCase pre_release{
    "marrowby-did-ezodizo", "1.1.0-rc1", program_sha256,
    "ba07f154c4b06edd84f8cc87b6be8faf4971754368c4e0a3f5d2d563f9cab682c933284bfa25785721841f1e2494033d07f69aa54a115f8b"
    "6aa44c6f28cd1b06"};
// Signed for a different product id. The statement is valid, but the product line must match the
// product the update runs for.
constexpr SignedCase other_product{
    "marrowby-other-tool", "1.2.0", program_sha256,
    "12d75fa2bab6df5767991df6d0c369db4a36ca49dbd04b6f6ad3e007a424b2743c72519baadc8402808d21795f037203e836f69e9940c790"
    "df0b73b38919dc05"};
// The signature verifies, but this hash is not the downloaded file's. The refusal then comes from
// the hash comparison, not from the signature.
constexpr SignedCase other_file{
    "marrowby-did-ezodizo", "1.2.0", "0000000000000000000000000000000000000000000000000000000000000000",
    "65de9193bac04d2ab35a665939439b01438cb8b2c270d342d5b51f29b4c9321ddbce63ca84b4459d95891266df83ef660eac7a1a59d04cf7"
    "709fe02cf2063c05"};

// The signature file the service serves: the statement and its signature line.
std::string signed_statement(const SignedCase& c) {
    // The served signature file: a header line, then product, version, sha256 and signature lines,
    // each ended by a bare "\n". The failure cases break this exact layout (carriage returns, an
    // extra trailing line, raw bytes) to reach the "not a signed release statement" refusal.
    return "marrowby-release-statement/1\nproduct=" + std::string(c.product) + "\nversion=" + std::string(c.version) +
           "\nsha256=" + std::string(c.sha256) + "\nsignature=" + std::string(c.signature) + "\n";
}

// Turns hex into raw bytes, two digits per byte, so "6a0b" gives the two bytes 0x6a and 0x0b. A
// trailing odd digit is dropped because the loop needs i + 1 < size. std::stoi throws on a non-hex
// pair. Used to serve a bare signature with no statement around it.
std::string bytes_of(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Every seed byte is the same value, so key_from(7) gives the release key the Rig configures.
// Other fills give keys whose signatures the release key does not accept.
crypto::Ed25519Key key_from(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(fill);
    return crypto::Ed25519Key::from_seed(seed);
}

// One simulated machine with its web service and the About window's machine.
struct Rig {
    // Declared first because members are built in declaration order: the machine's root is this
    // folder, so the folder must exist before the machine is made from dir.path().
    mwb::test::TempDir dir;
    sim::Machine machine{dir.path()};
    // Wraps the machine's files so a test can inject a Fault and inspect calls(). The AboutMachine
    // is given this wrapper, not machine.files(), so every file step of the About services passes
    // through it.
    mwb::test::FaultyFiles files{machine.files()};
    // Bodies the AboutMachine asks to start on a thread are only stored here. The tests shown
    // never run them, so every service call below runs to its end on the test's own thread.
    std::vector<std::function<void()>> threads;
    // The ports are built from the members declared above, which must already exist here. The
    // thread starter captures this Rig, so the AboutMachine must not be used after its Rig is
    // gone.
    std::shared_ptr<AboutMachine> shared_about_machine = std::make_shared<AboutMachine>(AboutPorts{
        files, machine.file_entries(), machine.environment(), machine.clock(), machine.secrets(), machine.programs(),
        machine.program_host(), [this](std::function<void()> body) { threads.push_back(std::move(body)); }});
    AboutMachine& about_machine = *shared_about_machine;
    // The configured public key is this key's. A test can reset config.release_key to reach the
    // "carries no release public key" refusal, or change config.host to reach an unknown host.
    crypto::Ed25519Key release = key_from(7);
    about::ServiceConfig config{host, release.public_key()};

    // The clock is fixed at 1'718'000'000 s, which is why every expected diagnostics line starts
    // with "[1718000000]". The current exe path is the target the installer script copies over;
    // some tests replace it.
    Rig() {
        machine.set_time(SystemTime(std::chrono::seconds(1'718'000'000)));
        machine.program_host().set_current_exe("C:\\Program Files\\Marrowby\\marrowby-did-ezodizo.exe");
    }

    // Dereferences the simulated APPDATA, so it must not be called after a test unsets that
    // variable.
    std::filesystem::path appdata() const { return *machine.env("APPDATA"); }
    std::filesystem::path brand() const { return appdata() / "Marrowby"; }
    // The tests compare this against "<missing>" when no diagnostics file was written.
    std::string diagnostics() const { return slurp(brand() / "diagnostics.log"); }

    // rfind(verb, 0) == 0 is a prefix test. For example, "run" keeps every recorded "run
    // \"...curl.exe\" ..." line in the order the effects happened, and drops the "start" lines.
    std::vector<std::string> effects_starting(std::string_view verb) const {
        std::vector<std::string> out;
        for (const std::string& e : machine.effects()) {
            if (e.rfind(verb, 0) == 0) out.push_back(e);
        }
        return out;
    }

    // A program file of `size` bytes ("MZ" and then "M"s) and a signature file.
    std::string publish(std::size_t size, const std::string& signature_file) {
        // Filling with 'M' and then putting "MZ" first gives a file of exactly size bytes.
        // publish(1'000'000) yields the file whose hash program_sha256 holds, while 999'999 stays
        // under the self-update's size floor.
        std::string program(size, 'M');
        program.replace(0, 2, "MZ");
        // The program is served at download_url and the signature at download_url + ".sig", both
        // with status 200. A case can overwrite either afterwards to make that download fail.
        machine.web().put(download_url, {200, program, std::nullopt});
        machine.web().put(std::string(download_url) + ".sig", {200, signature_file, std::nullopt});
        return program;
    }

    // A successful update leaves exactly one entry in the update base folder, and this expects
    // that. It returns an empty path instead of indexing an empty vector when nothing was made.
    std::filesystem::path only_update_folder() const {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(dir.path() / "ProgramData" / "marrowby-update"))
            found.push_back(e.path());
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? std::filesystem::path() : found.front();
    }
};

// Inherits Rig, so every test starts from a fresh temporary machine built by member
// initialisation.
class AboutServices : public ::testing::Test, public Rig {};

// --- settings and diagnostics -------------------------------------------------

TEST_F(AboutServices, SettingsReadGivesDefaultsForMissingAndNonUtf8Files) {
    // No settings file yields defaults. A file holding one byte that is not valid UTF-8 is
    // rejected whole, so even its valid check_updates_weekly line is not taken.
    EXPECT_EQ(about::read_settings(about_machine), about::Settings{});
    std::filesystem::create_directories(brand());
    spit(brand() / "settings.ini", "check_updates_weekly=true\ndisplay_timezone=Asia/Tokyo\xff\n");
    EXPECT_EQ(about::read_settings(about_machine), about::Settings{});
    // Spaces around the key and value are trimmed, CRLF endings are accepted, and "yes" reads as
    // true. Settings fields are, in order, last_check, display_timezone and check_updates_weekly,
    // as these brace inits show.
    spit(brand() / "settings.ini", "check_updates_weekly = yes \r\nlast_check=x\r\ndisplay_timezone=Asia/Tokyo\r\n");
    EXPECT_EQ(about::read_settings(about_machine), (about::Settings{"x", "Asia/Tokyo", true}));
}

TEST_F(AboutServices, SettingsWriteCreatesTheFolderAndReplacesTheWholeFile) {
    // Default settings write only the weekly line. Unset optional fields are omitted, while an
    // empty display_timezone is written as "display_timezone=".
    ASSERT_TRUE(about::write_settings(about_machine, {}));
    EXPECT_EQ(slurp(brand() / "settings.ini"), "check_updates_weekly=false\n");
    ASSERT_TRUE(about::write_settings(about_machine, {"kept", "", true}));
    EXPECT_EQ(slurp(brand() / "settings.ini"), "check_updates_weekly=true\nlast_check=kept\ndisplay_timezone=\n");
    // The write goes through settings.ini.tmp and then a rename over settings.ini, so no temporary
    // file may be left once it has succeeded.
    EXPECT_FALSE(std::filesystem::exists(brand() / "settings.ini.tmp"));
}

TEST_F(AboutServices, FailedSettingsWriteKeepsTheOldFile) {
    const std::string old = "check_updates_weekly=true\ndisplay_timezone=UTC\n";
    std::filesystem::create_directories(brand());
    struct Case {
        mwb::test::FileOp op;
        bool short_write;
    } cases[] = {{mwb::test::FileOp::Write, false},
                 {mwb::test::FileOp::Write, true},
                 {mwb::test::FileOp::Flush, false},
                 {mwb::test::FileOp::RenameReplace, false}};
    // Each case makes one step on the temporary file fail: a failed write, a short write, a failed
    // flush, or the rename that replaces settings.ini. Every case must report failure, keep the
    // old contents and remove the temporary file.
    for (const Case& c : cases) {
        spit(brand() / "settings.ini", old);
        mwb::test::Fault fault{c.op, "settings.ini.tmp"};
        fault.short_write = c.short_write;
        files.add(fault);
        EXPECT_FALSE(about::write_settings(about_machine, {std::nullopt, "Europe/Paris", false}));
        EXPECT_EQ(slurp(brand() / "settings.ini"), old);
        EXPECT_FALSE(std::filesystem::exists(brand() / "settings.ini.tmp"));
    }
    // A fault on creating the folders, with no file name to match, fails the write before any file
    // is touched.
    files.add({mwb::test::FileOp::CreateDirs, ""});
    EXPECT_FALSE(about::write_settings(about_machine, {}));
    EXPECT_EQ(slurp(brand() / "settings.ini"), old);
}

// The program runs elevated; the brand folder is the user's. A link placed
// at any level from the brand folder down is refused: nothing is read
// through it, and what it points at stays as it was.
TEST_F(AboutServices, SettingsAndDiagnosticsRefuseLinksAtEveryLevel) {
    enum class Link {
        BrandFolder,
        Settings,
        Temporary,
        Diagnostics,
        HardTemporary,
        FileForFolder
    };
    struct Case {
        const char* what;
        Link link;
    } cases[] = {
        {"the brand folder is a link to another folder", Link::BrandFolder},
        {"settings.ini is a link", Link::Settings},
        {"settings.ini.tmp is a link", Link::Temporary},
        {"diagnostics.log is a link", Link::Diagnostics},
        {"settings.ini.tmp is a hard link", Link::HardTemporary},
        {"a file stands in place of the brand folder", Link::FileForFolder},
    };
    // The target holds non-default values. Reading defaults proves nothing was read through a
    // link, and finding the same text afterwards proves nothing was written through it.
    const std::string planted = "check_updates_weekly=true\nlast_check=1700000000\ndisplay_timezone=Asia/Tokyo\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Rig per case, so the links one case plants cannot affect another.
        Rig t;
        const std::filesystem::path elsewhere = t.dir.path() / "elsewhere";
        const std::filesystem::path target = elsewhere / "target";
        std::filesystem::create_directories(elsewhere);
        spit(target, planted);
        std::error_code ec;
        if (c.link == Link::BrandFolder) {
            std::filesystem::create_directories(t.appdata());
            spit(elsewhere / "settings.ini", planted);
            std::filesystem::create_directory_symlink(elsewhere, t.brand(), ec);
        } else if (c.link == Link::FileForFolder) {
            std::filesystem::create_directories(t.appdata());
            spit(t.brand(), planted);
        } else {
            std::filesystem::create_directories(t.brand());
            const char* name = c.link == Link::Settings      ? "settings.ini"
                               : c.link == Link::Diagnostics ? "diagnostics.log"
                                                             : "settings.ini.tmp";
            if (c.link == Link::HardTemporary) {
                std::filesystem::create_hard_link(target, t.brand() / name, ec);
            } else {
                std::filesystem::create_symlink(target, t.brand() / name, ec);
            }
        }
        // Creating symbolic or hard links can be refused by the host; such a case is skipped
        // rather than failed.
        if (ec) continue;  // this host cannot make such links

        EXPECT_EQ(about::read_settings(t.about_machine), about::Settings{});
        const bool written = bool(about::write_settings(t.about_machine, {std::nullopt, "UTC", false}));
        about::append_diagnostic(t.about_machine, "auto-update curl exit Some(22)");
        EXPECT_EQ(slurp(target), planted);
        // Through a linked brand folder nothing is written at all: the target keeps its settings,
        // and neither a temporary file nor a diagnostics log appears there.
        if (c.link == Link::BrandFolder) {
            EXPECT_FALSE(written);
            EXPECT_EQ(slurp(elsewhere / "settings.ini"), planted);
            EXPECT_FALSE(std::filesystem::exists(elsewhere / "settings.ini.tmp"));
            EXPECT_FALSE(std::filesystem::exists(elsewhere / "diagnostics.log"));
        } else if (c.link == Link::FileForFolder) {
            EXPECT_FALSE(written);
            EXPECT_EQ(slurp(t.brand()), planted);
        } else if (c.link == Link::Settings) {
            // The new file replaces the link itself, and is read from then on.
            EXPECT_TRUE(written);
            EXPECT_FALSE(std::filesystem::is_symlink(t.brand() / "settings.ini"));
            EXPECT_EQ(slurp(t.brand() / "settings.ini"), "check_updates_weekly=false\ndisplay_timezone=UTC\n");
        } else if (c.link == Link::Diagnostics) {
            EXPECT_TRUE(written);
        } else {
            EXPECT_FALSE(written);
            EXPECT_FALSE(std::filesystem::exists(t.brand() / "settings.ini"));
        }
    }
}

// Values read from settings.ini go back into it only in the forms the
// program knows.
TEST_F(AboutServices, SettingsDropPlantedValuesInsteadOfWritingThemBack) {
    std::filesystem::create_directories(brand());
    struct Case {
        std::string file;
        about::Settings read;
    } cases[] = {
        {"last_check=1718000000\ndisplay_timezone=America/Argentina/Buenos_Aires\n",
         {"1718000000", "America/Argentina/Buenos_Aires", false}},
        {"last_check=2024-06-10T06:13:20+00:00\ndisplay_timezone=Etc/GMT-14\n",
         {"2024-06-10T06:13:20+00:00", "Etc/GMT-14", false}},
        {"last_check=$(calc)\ndisplay_timezone=..\\..\\Windows\n", {std::nullopt, std::nullopt, false}},
        {"last_check=" + std::string(65, '1') + "\ndisplay_timezone=\n", {std::nullopt, "", false}},
        {"last_check=\ndisplay_timezone=Europe/Par\xC3\xADs\n", {"", std::nullopt, false}},
        {"last_check=1\x7f\ncheck_updates_weekly=yes\n", {std::nullopt, std::nullopt, true}},
    };
    // Each case is read and then written straight back; the file must then hold exactly what
    // settings_text makes of the expected values. Zone names with slashes, underscores or signs
    // and numeric or ISO stamps survive. Shell-like text, backslash paths, a 65-digit stamp,
    // non-ASCII and control bytes are dropped, while empty values and the other keys survive.
    for (const Case& c : cases) {
        spit(brand() / "settings.ini", c.file);
        const about::Settings read = about::read_settings(about_machine);
        EXPECT_EQ(read, c.read) << c.file;
        ASSERT_TRUE(about::write_settings(about_machine, read));
        EXPECT_EQ(slurp(brand() / "settings.ini"), about::settings_text(c.read)) << c.file;
    }
    // A value set in memory is written only in its known form too.
    ASSERT_TRUE(about::write_settings(about_machine, {"1\nlast_check=2", "UTC\nx=y", true}));
    EXPECT_EQ(slurp(brand() / "settings.ini"), "check_updates_weekly=true\n");
}

TEST_F(AboutServices, WithoutAppdataSettingsLiveBelowTheCurrentFolderAndNoDiagnosticsAreWritten) {
    machine.set_env("APPDATA", std::nullopt);
    // Without APPDATA the brand folder falls back to one under the current folder. Diagnostics
    // have no path at all, so appending one makes no file call.
    EXPECT_EQ(about::settings_path(about_machine), std::filesystem::path(".") / "Marrowby" / "settings.ini");
    EXPECT_EQ(about::diagnostics_path(about_machine), std::nullopt);
    about::append_diagnostic(about_machine, "dropped");
    EXPECT_TRUE(files.calls().empty());
}

TEST_F(AboutServices, DiagnosticsAppendStampedLines) {
    // Each line is stamped with whole seconds: 1'718'000'001'999 ms truncates to 1718000001, and a
    // time 5 s before the epoch prints as 0. A failed open loses the line without throwing.
    about::append_diagnostic(about_machine, "auto-update curl exit Some(22)");
    machine.set_time(SystemTime(std::chrono::milliseconds(1'718'000'001'999)));
    about::append_diagnostic(about_machine, "second");
    EXPECT_EQ(diagnostics(), "[1718000000] auto-update curl exit Some(22)\n[1718000001] second\n");
    machine.set_time(SystemTime(std::chrono::seconds(-5)));
    about::append_diagnostic(about_machine, "early");
    EXPECT_EQ(diagnostics().substr(diagnostics().rfind('[')), "[0] early\n");
    files.add({mwb::test::FileOp::Open, "diagnostics.log"});
    about::append_diagnostic(about_machine, "silently lost");  // no crash, no line
    EXPECT_EQ(diagnostics().find("silently"), std::string::npos);
}

// --- update check ---------------------------------------------------------------

TEST_F(AboutServices, UpdateCheckAsksWithOnlyProductAndVersion) {
    // A leading "v" and the trailing newline are stripped, so "v1.2.0\n" reads as 1.2.0. curl is
    // called by its System32 path with -q, which skips any curlrc, allows https only (redirects
    // too), caps the body at 256 bytes, and sends only "product/version" as user agent.
    machine.web().put(version_url, {200, "v1.2.0\n", std::nullopt});
    EXPECT_EQ(about::check_for_updates(about_machine, config, "marrowby-did-ezodizo", "1.1.0"),
              (UpdateStatus{UpdateStatus::Kind::Available, "1.2.0"}));
    EXPECT_EQ(effects_starting("run"),
              std::vector<std::string>{
                  "run \"C:\\Windows\\System32\\curl.exe\" -q --proto =https --proto-redir =https -sfL --max-time 8 "
                  "--max-filesize 256 -A marrowby-did-ezodizo/1.1.0 " +
                  std::string(version_url)});
    ASSERT_EQ(machine.web().requests().size(), 1u);
    EXPECT_EQ(machine.web().requests()[0].user_agent, "marrowby-did-ezodizo/1.1.0");
}

TEST_F(AboutServices, UpdateCheckOutcomes) {
    using Kind = UpdateStatus::Kind;
    struct Case {
        const char* what;
        about::ServiceConfig config;
        std::optional<sim::WebPage> page;
        UpdateStatus want;
    } cases[] = {
        {"same version", config, sim::WebPage{200, "1.1.0", std::nullopt}, {Kind::UpToDate, ""}},
        {"older", config, sim::WebPage{200, "1.0.9\r\n", std::nullopt}, {Kind::UpToDate, ""}},
        {"release candidate of this version",
         config,
         sim::WebPage{200, "1.1.0-rc1", std::nullopt},
         {Kind::UpToDate, ""}},
        {"release candidate of the next",
         config,
         sim::WebPage{200, "1.2.0-rc1", std::nullopt},
         {Kind::Available, "1.2.0-rc1"}},
        {"HTML page", config, sim::WebPage{200, "<html>", std::nullopt}, {Kind::CheckFailed, ""}},
        {"empty body", config, sim::WebPage{200, "", std::nullopt}, {Kind::CheckFailed, ""}},
        {"404 (exit 22)", config, sim::WebPage{404, "1.2.0", std::nullopt}, {Kind::CheckFailed, ""}},
        {"timeout (exit 28)", config, sim::WebPage{200, "1.2.0", 28u}, {Kind::CheckFailed, ""}},
        {"body over 256 bytes (exit 63)",
         config,
         sim::WebPage{200, std::string(257, '1'), std::nullopt},
         {Kind::CheckFailed, ""}},
        {"unknown host (exit 6)", about::ServiceConfig{"elsewhere.example", {}}, std::nullopt, {Kind::CheckFailed, ""}},
    };
    // Each case puts its page at version_url. The unknown-host case puts none and asks another
    // host, so the simulated service has nothing to answer. A pre-release of the running version
    // is up to date, a pre-release of a later one is available, and a body that is not a version,
    // or any curl failure, is CheckFailed.
    for (const Case& c : cases) {
        if (c.page) machine.web().put(version_url, *c.page);
        EXPECT_EQ(about::check_for_updates(about_machine, c.config, "marrowby-did-ezodizo", "1.1.0"), c.want) << c.what;
    }
    // Even when curl.exe cannot be started, the check only reports CheckFailed. None of the
    // failures above wrote a diagnostics line.
    machine.programs().answer_any("curl.exe", {sim::error_file_not_found, 0, "", ""});
    EXPECT_EQ(about::check_for_updates(about_machine, config, "marrowby-did-ezodizo", "1.1.0").kind, Kind::CheckFailed);
    EXPECT_EQ(diagnostics(), "<missing>");  // the check logs nothing
}

// --- self-update -------------------------------------------------------------------

TEST_F(AboutServices, SelfUpdateDownloadsChecksWritesAndStartsTheInstaller) {
    const std::string program = publish(1'000'000, signed_statement(good_release));
    // The target path holds "%" and a UTF-8 "é", so the script must both escape and convert it to
    // the console code page.
    machine.program_host().set_current_exe(platform::path_from_utf8("/opt/50%/Prog\xC3\xA9/marrowby-did-ezodizo.exe"));
    ASSERT_TRUE(about::download_and_install(about_machine, config, "marrowby-did-ezodizo", "1.1.0")) << diagnostics();
    EXPECT_EQ(diagnostics(), "<missing>");

    const std::filesystem::path folder = only_update_folder();
    EXPECT_EQ(folder.filename().string().rfind("update-", 0), 0u);
    // The per-run folder is "update-" followed by 32 characters, which makes 39 in all.
    EXPECT_EQ(folder.filename().string().size(), 7u + 32u);
#ifndef _WIN32
    // POSIX stands in for the access list: the owner (administrators) only.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
#endif
    EXPECT_EQ(slurp(folder / "marrowby-did-ezodizo.exe"), program);

    const std::string exe_path = platform::path_to_utf8(folder / "marrowby-did-ezodizo.exe");
    const std::string script_path = platform::path_to_utf8(folder / "install-marrowby-did-ezodizo.bat");
    // The script in code page 437: é is 0x82, % doubled.
    const std::string target = "/opt/50%%/Prog\x82/marrowby-did-ezodizo.exe";
    // timeout.exe by the system folder's path; the old program again after
    // the thirtieth failed copy.
    const std::string wait = "\"C:\\Windows\\System32\\timeout.exe\" /t 1 /nobreak >nul\r\n";
    // The script waits a second, then tries the copy up to 30 times with a one-second wait between
    // tries. On success it starts the new program and deletes itself through the "(goto) 2>nul &
    // del "%~f0"" idiom. After the thirtieth failure it starts the program at the target and exits
    // with 1.
    EXPECT_EQ(slurp(script_path),
              "@echo off\r\n" + wait + "set /a tries=0\r\n:trycopy\r\ncopy /y \"" + exe_path + "\" \"" + target +
                  "\" >nul 2>&1\r\nif not errorlevel 1 goto launch\r\nset /a tries+=1\r\n"
                  "if %tries% geq 30 (\r\nstart \"\" \"" +
                  target + "\"\r\nexit /b 1\r\n)\r\n" + wait + "goto trycopy\r\n:launch\r\nstart \"\" \"" + target +
                  "\"\r\n(goto) 2>nul & del \"%~f0\"\r\n");

    // curl and the script start in the update folder, never in ours.
    const std::string in_folder = " (in " + platform::path_to_utf8(folder) + ")";
    const std::string curl = "run \"C:\\Windows\\System32\\curl.exe\" -q --proto =https --proto-redir =https -sfL ";
    // Two curl runs, both writing into the update folder and running there: the program with 120 s
    // and 104857600 bytes (100 MiB) as limits, then its signature with 30 s and 1024 bytes.
    EXPECT_EQ(
        effects_starting("run"),
        (std::vector<std::string>{curl + "--max-time 120 --max-filesize 104857600 -A marrowby-did-ezodizo/1.1.0 -o " +
                                      exe_path + " " + download_url + in_folder,
                                  curl + "--max-time 30 --max-filesize 1024 -A marrowby-did-ezodizo/1.1.0 -o " +
                                      exe_path + ".sig " + download_url + ".sig" + in_folder}));
    // cmd.exe is started by its System32 path with /d, which skips AutoRun commands, and /s /c
    // around the quoted script path, so the path's own quotes survive.
    EXPECT_EQ(effects_starting("start"),
              std::vector<std::string>{"start \"C:\\Windows\\System32\\cmd.exe\" /d /v:off /s /c \"\"" + script_path +
                                       "\"\"" + in_folder});
    // The installer holds the checked program and itself until it has run:
    // nobody can swap either between the hash and the copy.
    for (const std::string& held : {exe_path, script_path}) {
        // While the installer runs, a write to either file must be refused with os code 32. The
        // program's bytes are then checked to be unchanged.
        auto swapped = machine.file_entries().write_unless_held(platform::path_from_utf8(held), "planted");
        ASSERT_FALSE(swapped) << held;
        EXPECT_EQ(swapped.error().os_code(), 32) << held;
    }
    EXPECT_EQ(slurp(folder / "marrowby-did-ezodizo.exe"), program);
}

TEST_F(AboutServices, SelfUpdateFailuresWriteTheirDiagnosticsLineAndInstallNothing) {
    struct Case {
        const char* what;
        // False when this host cannot arrange the case (no symbolic links).
        std::function<bool(Rig&)> arrange;
        std::string line;
    } cases[] = {
        {"no release key",
         [](Rig& t) {
             t.config.release_key.reset();
             return true;
         },
         "auto-update signature check failed: this build carries no release public key"},
        {"program-data folder owned by a user",
         [](Rig& t) {
             std::filesystem::create_directories(t.dir.path() / "ProgramData");
             return mwb::test::give_to_other_user(t.dir.path() / "ProgramData");
         },
         "auto-update mkdir failed: {data} is owned by nobody, not by SYSTEM or the Administrators"},
        {"curl missing",
         [](Rig& t) {
             t.machine.programs().answer_any("curl.exe", {sim::error_file_not_found, 0, "", ""});
             return true;
         },
         "auto-update curl spawn failed: The system cannot find the file specified. (os error 2)"},
        {"download 404",
         [](Rig& t) {
             t.machine.web().put(download_url, {404, "", std::nullopt});
             return true;
         },
         "auto-update curl exit Some(22)"},
        {"download times out",
         [](Rig& t) {
             t.machine.web().put(download_url, {200, "", 28u});
             return true;
         },
         "auto-update curl exit Some(28)"},
        {"host unknown",
         [](Rig& t) {
             t.config.host = "nowhere.example";
             return true;
         },
         "auto-update curl exit Some(6)"},
        {"small file",
         [](Rig& t) {
             // One byte under the 1'000'000 bytes that pass, so the size floor alone refuses the
             // file, before the signature is looked at.
             t.publish(999'999, signed_statement(good_release));
             return true;
         },
         "auto-update downloaded file suspiciously small: 999999 bytes"},
        {"signature missing",
         [](Rig& t) {
             t.machine.web().put(std::string(download_url) + ".sig", {404, "", std::nullopt});
             return true;
         },
         "auto-update curl exit Some(22)"},
        {"signature of another key",
         [](Rig& t) {
             t.publish(1'000'000, signed_statement(by_other_key));
             return true;
         },
         "auto-update signature check failed: the signature does not verify against the release key"},
        {"statement changed after signing",
         [](Rig& t) {
             // The version is changed after signing while the signature is kept, so the
             // verification against the release key fails.
             SignedCase changed = good_release;
             changed.version = "1.3.0";
             t.publish(1'000'000, signed_statement(changed));
             return true;
         },
         "auto-update signature check failed: the signature does not verify against the release key"},
        {"older version, signed",
         [](Rig& t) {
             t.publish(1'000'000, signed_statement(older_release));
             return true;
         },
         "auto-update signature check failed: the signed version 1.0.9 is not newer than 1.1.0"},
        {"the running version, signed again",
         [](Rig& t) {
             t.publish(1'000'000, signed_statement(same_release));
             return true;
         },
         "auto-update signature check failed: the signed version 1.1.0 is not newer than 1.1.0"},
        {"a pre-release of the running version, signed",
         [](Rig& t) {
             t.publish(1'000'000, signed_statement(pre_release));
             return true;
         },
         "auto-update signature check failed: the signed version 1.1.0-rc1 is not newer than 1.1.0"},
        {"another product, signed",
         [](Rig& t) {
             t.publish(1'000'000, signed_statement(other_product));
             return true;
         },
         "auto-update signature check failed: the release is signed for marrowby-other-tool, not for "
         "marrowby-did-ezodizo"},
        {"another program file, signed",
         [](Rig& t) {
             t.publish(1'000'000, signed_statement(other_file));
             return true;
         },
         "auto-update signature check failed: the program file's SHA-256 is not the signed one"},
        {"a bare 64-byte signature",
         [](Rig& t) {
             t.publish(1'000'000, bytes_of(good_release.signature));
             return true;
         },
         "auto-update signature check failed: the signature file is not a signed release statement"},
        {"a statement with carriage returns",
         [](Rig& t) {
             std::string file = signed_statement(good_release);
             // Inserts "\r" before each "\n". After an insert the "\n" sits at at + 1, so the next
             // search starts at at + 2; for "a\nb\n" the positions are 1 and then 4.
             for (std::size_t at = file.find('\n'); at != std::string::npos; at = file.find('\n', at + 2))
                 file.insert(at, 1, '\r');
             t.publish(1'000'000, file);
             return true;
         },
         "auto-update signature check failed: the signature file is not a signed release statement"},
        {"a line after the signature",
         [](Rig& t) {
             t.publish(1'000'000, signed_statement(good_release) + "extra=1\n");
             return true;
         },
         "auto-update signature check failed: the signature file is not a signed release statement"},
        {"program path outside the console code page",
         [](Rig& t) {
             // This path holds characters code page 437 cannot represent, so writing the batch
             // script is refused before any file is made.
             t.machine.program_host().set_current_exe(
                 platform::path_from_utf8("/opt/\xD0\x9F\xD1\x80\xD0\xBE/marrowby-did-ezodizo.exe"));
             return true;
         },
         "auto-update write batch failed: the text cannot be written in the console's code page 437"},
        {"script write fails",
         [](Rig& t) {
             t.files.add({mwb::test::FileOp::Write, "install-marrowby-did-ezodizo.bat"});
             return true;
         },
         "auto-update write batch failed: Access is denied. (os error 5)"},
        {"cmd.exe cannot start",
         [](Rig& t) {
             t.machine.programs().answer_any("cmd.exe", {sim::error_access_denied, 0, "", ""});
             return true;
         },
         "auto-update spawn updater failed: Access is denied. (os error 5)"},
    };
    // A fresh Rig per case publishes good_release, and then arrange breaks exactly one thing.
    // Every case must fail, write exactly one stamped diagnostics line and start nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig t;
        t.publish(1'000'000, signed_statement(good_release));
        if (!c.arrange(t)) continue;
        EXPECT_FALSE(about::download_and_install(t.about_machine, t.config, "marrowby-did-ezodizo", "1.1.0"));
        std::string want = c.line;
        // Both placeholders are six characters long, so replace(at, 6, ...) swaps exactly the
        // placeholder for this Rig's own path.
        if (auto at = want.find("{base}"); at != std::string::npos)
            want.replace(at, 6, platform::path_to_utf8(t.dir.path() / "ProgramData" / "marrowby-update"));
        if (auto at = want.find("{data}"); at != std::string::npos)
            want.replace(at, 6, platform::path_to_utf8(t.dir.path() / "ProgramData"));
        EXPECT_EQ(t.diagnostics(), "[1718000000] " + want + "\n");
        EXPECT_TRUE(t.effects_starting("start").empty());
    }
}

// `marrowby-update` made first by someone else (any user may create folders
// in the program-data folder), or a link there: taken back, never followed,
// the update goes on in a fresh administrators' folder, and the diagnostics
// log says what was done.
TEST_F(AboutServices, AnUpdateFolderSomeoneElseMadeIsTakenBack) {
    const std::filesystem::path base = dir.path() / "ProgramData" / "marrowby-update";
    const std::filesystem::path elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    struct Case {
        const char* what;
        std::function<bool()> arrange;
        std::string line;
        std::filesystem::path kept;  // a planted file that must be kept there
    } cases[] = {
        {"a folder of a user",
         [&] {
             // The planted folder and file must survive, moved aside with the base folder.
             // give_to_other_user reports whether this host could change the owner, and the case
             // is skipped when it could not.
             std::filesystem::create_directories(base / "update-planted");
             spit(base / "update-planted" / "marrowby-did-ezodizo.exe", "planted");
             return mwb::test::give_to_other_user(base);
         },
         platform::path_to_utf8(base) +
             " was owned by nobody, not by SYSTEM or the Administrators: it was moved aside whole to {aside} and the "
             "folder was made afresh",
         std::filesystem::path("update-planted") / "marrowby-did-ezodizo.exe"},
        {"a link",
         [&] {
             std::error_code ec;
             std::filesystem::create_directory_symlink(elsewhere, base, ec);
             return !ec;
         },
         platform::path_to_utf8(base) +
             " was a link: the link was moved aside to {aside} (what it led to was left alone) and the folder was made "
             "afresh",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left behind: the base folder, the brand folder holding
        // diagnostics, any moved-aside "quarantine" folders, and the recorded effects. This keeps
        // the one-line diagnostics and the one start effect checks exact.
        std::filesystem::remove_all(base);
        std::filesystem::remove_all(brand());
        for (const auto& entry : std::filesystem::directory_iterator(base.parent_path())) {
            if (entry.path().filename().string().starts_with("marrowby-update.quarantine-"))
                std::filesystem::remove_all(entry.path());
        }
        machine.clear_effects();
        if (!c.arrange()) continue;
        publish(1'000'000, signed_statement(good_release));
        ASSERT_TRUE(about::download_and_install(about_machine, config, "marrowby-did-ezodizo", "1.1.0"))
            << diagnostics();
        // Finds where the base folder was moved, from the clock's milliseconds (1718000000000), so
        // the expected line can name it.
        const std::filesystem::path aside = mwb::test::set_aside(base, 1718000000000);
        ASSERT_FALSE(aside.empty());
        std::string line = c.line;
        line.replace(line.find("{aside}"), 7, platform::path_to_utf8(aside));
        EXPECT_EQ(diagnostics(), "[1718000000] auto-update folder taken back: " + line + "\n");
        // Afterwards the base is an administrators' folder again, and the link's target is still
        // empty. The one start effect shows the update went on after taking the folder back.
        EXPECT_TRUE(platform::check_admin_folder(machine.file_entries(), base));
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        EXPECT_EQ(effects_starting("start").size(), 1u);
        if (!c.kept.empty()) {
            EXPECT_EQ(slurp(aside / c.kept), "planted");
        }
    }
}

// --- feature request -----------------------------------------------------------------

TEST_F(AboutServices, FeatureRequestPostsTheBodyOnStandardInput) {
    machine.web().put(feature_url, {200, "ok", std::nullopt});
    // The body goes to curl on standard input through --data-binary @-, with quotes, backslash and
    // newline escaped in the JSON. Success writes no diagnostics line.
    ASSERT_TRUE(
        about::send_feature_request(about_machine, config, "marrowby-did-ezodizo", "1.1.0", "", "Say \"hi\"\\\nthere"));
    const std::vector<sim::WebRequest> requests = machine.web().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body,
              R"({"product":"marrowby-did-ezodizo","version":"1.1.0","email":"","request":"Say \"hi\"\\\nthere"})");
    EXPECT_EQ(effects_starting("run"),
              std::vector<std::string>{"run \"C:\\Windows\\System32\\curl.exe\" -q --proto =https --proto-redir =https "
                                       "-sSf --max-time 15 -X POST -H \"Content-Type: application/json\" -A "
                                       "marrowby-did-ezodizo/1.1.0 --data-binary @- " +
                                       std::string(feature_url)});
    EXPECT_EQ(diagnostics(), "<missing>");
}

TEST_F(AboutServices, FeatureRequestFailures) {
    // A 500 answer makes curl exit with 22 under -f, and a missing curl fails the spawn. Both are
    // logged with the feature-request prefix.
    machine.web().put(feature_url, {500, "", std::nullopt});
    EXPECT_FALSE(about::send_feature_request(about_machine, config, "p", "1", "", "idea"));
    machine.programs().answer_any("curl.exe", {sim::error_file_not_found, 0, "", ""});
    EXPECT_FALSE(about::send_feature_request(about_machine, config, "p", "1", "", "idea"));
    EXPECT_EQ(
        diagnostics(),
        "[1718000000] feature-request curl exit Some(22)\n"
        "[1718000000] feature-request curl spawn failed: The system cannot find the file specified. (os error 2)\n");
}

// --- links ---------------------------------------------------------------------------------

// Links open through the desktop's shell only: when it cannot be reached,
// nothing is opened or started by this (elevated) process.
TEST_F(AboutServices, LinksOpenOnlyThroughTheShell) {
    // Opening goes through the program host's URL open only. Once that open fails, nothing at all
    // is recorded, and open_url refuses a file: URL.
    EXPECT_TRUE(about::open_in_browser(about_machine, "https://service.example/pages/tools.html"));
    EXPECT_EQ(effects_starting("open url"),
              std::vector<std::string>{"open url https://service.example/pages/tools.html"});
    machine.clear_effects();
    machine.program_host().set_open_error(Error::other("no desktop shell"));
    EXPECT_FALSE(about::open_in_browser(about_machine, "https://service.example/pages/tools.html"));
    EXPECT_TRUE(machine.effects().empty());
    EXPECT_FALSE(about_machine.open_url("file:///etc/passwd"));
}

}  // namespace
}  // namespace mwb::frame
