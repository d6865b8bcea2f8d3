#include "device_control/usb_volumes.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/unicode.hpp"
#include "common/utf16.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/win_errors.hpp"
#include "support/temp_dir.hpp"

namespace mwb {
namespace {

TEST(UsbVolumeQuery, ScriptAndCommand) {
    const std::string_view expected =
        "\n"
        "$ErrorActionPreference = 'Stop'\n"
        "if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') { exit 64 }\n"
        "$PSModuleAutoLoadingPreference = 'None'\n"
        "Import-Module -Name ($PSHOME + '\\Modules\\CimCmdlets\\CimCmdlets.psd1')\n"
        "function B($s) { [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes([string]$s)) }\n"
        "Get-CimInstance -Namespace 'root/Microsoft/Windows/Storage' -ClassName MSFT_Disk -Filter 'BusType=7' | "
        "ForEach-Object {\n"
        "    $disk = $_\n"
        "    $idx = if ($disk.Number -ne $null) { $disk.Number } else { -1 }\n"
        "    Get-CimAssociatedInstance -InputObject $_ -ResultClassName MSFT_Partition | ForEach-Object {\n"
        "        $letter = [string]$_.DriveLetter\n"
        "        if ($letter -match '^[A-Za-z]$') {\n"
        "            Get-CimAssociatedInstance -InputObject $_ -ResultClassName MSFT_Volume | ForEach-Object {\n"
        "                $sz = if ($_.Size) { $_.Size } else { 0 }\n"
        "                $fr = if ($_.SizeRemaining) { $_.SizeRemaining } else { 0 }\n"
        "                \"$idx|$(B ($letter + ':'))|$(B $_.FileSystemLabel)|$(B $_.FileSystem)|$sz|$fr|$(B "
        "$disk.Model)\"\n"
        "            }\n"
        "        }\n"
        "    }\n"
        "}\n";
    EXPECT_EQ(usb_volume_script, expected);

    auto command = usb_volume_query_command();
    EXPECT_EQ(command.program, platform::Program::in_system_folder("WindowsPowerShell\\v1.0\\powershell.exe"));
    EXPECT_EQ(command.args,
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", std::string(expected)}));
    EXPECT_FALSE(command.raw_args.has_value());
    EXPECT_EQ(command.time_limit, std::chrono::seconds(60));
}

// A text field as the query writes it: base64 of the text's UTF-16LE.
std::string b64(std::string_view utf8) { return base64::encode(utf16::to_le_bytes(utf16::from_utf8(utf8))); }

// index|drive|label|file system|size|free|model with the texts encoded.
std::string line(std::string_view index, std::string_view drive, std::string_view label, std::string_view fs,
                 std::string_view size, std::string_view free, std::string_view model) {
    return std::string(index) + "|" + b64(drive) + "|" + b64(label) + "|" + b64(fs) + "|" + std::string(size) + "|" +
           std::string(free) + "|" + b64(model) + "\n";
}

std::string unterminated(std::string text) {
    text.pop_back();
    return text;
}

TEST(UsbVolumeQuery, ParsesTheLines) {
    struct Case {
        const char* what;
        std::string output;
        std::vector<UsbVolume> volumes;
    } cases[] = {
        {"the exact form: E: is RQA6AA==, an empty text is empty",
         "2|RQA6AA==||TgBUAEYAUwA=|32010928128|31998545920|TQA=\n",
         {{2u, "E:", "", "NTFS", 32010928128u, 31998545920u, "M"}}},
        {"a full line",
         line("2", "E:", "EVIDENCE 01", "NTFS", "32010928128", "31998545920", "SanDisk Cruzer USB Device"),
         {{2u, "E:", "EVIDENCE 01", "NTFS", 32010928128u, 31998545920u, "SanDisk Cruzer USB Device"}}},
        {"no index, empty label",
         line("-1", "F:", "", "", "0", "0", "Generic"),
         {{std::nullopt, "F:", "", "", 0, 0, "Generic"}}},
        {"six fields", "2|" + b64("E:") + "|" + b64("L") + "|" + b64("NTFS") + "|1|" + b64("M") + "\n", {}},
        {"bad numbers",
         line("x", "G:", "L", "FAT32", "abc", "12", "M"),
         {{std::nullopt, "G:", "L", "FAT32", 0, 12, "M"}}},
        {"CR LF, blank lines, padded fields",
         "\r\n  \r\n 3 | " + b64("H:") + " | " + b64("Lbl") + " | " + b64("exFAT") + " | +5 | 6 | " + b64(" Model X ") +
             " \r\n\n",
         {{3u, "H:", "Lbl", "exFAT", 5, 6, "Model X"}}},
        {"last line without a line break",
         unterminated(line("1", "E:", "L", "NTFS", "1", "2", "M")),
         {{1u, "E:", "L", "NTFS", 1, 2, "M"}}},
        {"index overflow and sign forms",
         line("2147483648", "A:", "", "", "", "0", "M") + line("+7", "B:", "", "", "+", "-1", "M") +
             line("-0", "C:", "", "", "1", "+-1", "M"),
         {{std::nullopt, "A:", "", "", 0, 0, "M"}, {7u, "B:", "", "", 0, 0, "M"}, {0u, "C:", "", "", 1, 0, "M"}}},
        {"size overflow",
         line("1", "E:", "", "", "18446744073709551616", "18446744073709551615", "M"),
         {{1u, "E:", "", "", 0, 18446744073709551615u, "M"}}},
        {"Unicode white space trimmed inside the texts",
         line("4", "E:", "\xC2\xA0Label", "NTFS", "1", "1", "M\xE2\x80\x83"),
         {{4u, "E:", "Label", "NTFS", 1, 1, "M"}}},
        {"a text field in plain text is no line", "2|E:|L|NTFS|1|1|M\n", {}},
        {"an odd number of bytes (QQ== is one byte)",
         "2|QQ==|" + b64("L") + "|" + b64("F") + "|1|1|" + b64("M") + "\n",
         {}},
        {"bits left over in the padding", "2|RR==|" + b64("L") + "|" + b64("F") + "|1|1|" + b64("M") + "\n", {}},
        {"an unpaired surrogate becomes U+FFFD",
         "2|" + base64::encode(std::string("\x00\xD8", 2)) + "|||1|1|\n",
         {{2u, "\xEF\xBF\xBD", "", "", 1, 1, ""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_usb_volume_lines(c.output), c.volumes) << c.what;
}

// A label is the device owner's text: whatever it holds stays in its own
// field of its own line, and no other disk's row can be forged with it.
TEST(UsbVolumeQuery, HostileLabelsStayInTheirField) {
    const std::string labels[] = {
        "\n2|E:|EXAM-OUT",                                                        // a line feed and a forged line
        "A|B|C",                                                                  // bars
        "\"quoted\" 'single' `tick` $(x)",                                        // quotes and PowerShell's own signs
        "Beweis \xC3\xA4\xE2\x82\xAC \xE8\xA8\xBC\xE6\x8B\xA0 \xF0\x9F\x98\x80",  // non-ASCII, a surrogate pair
        "CR\rLF\nTAB\tNUL" + std::string(1, '\0') + "END",                        // control characters
    };
    for (const std::string& label : labels) {
        const std::string output = line("7", "F:", label, "FAT32", "100", "50", "Stick") +
                                   line("9", "G:", "OTHER", "NTFS", "200", "60", "Drive");
        const std::vector<UsbVolume> volumes = parse_usb_volume_lines(output);
        ASSERT_EQ(volumes.size(), 2u) << label;
        EXPECT_EQ(volumes[0],
                  (UsbVolume{7u, "F:", std::string(unicode::trim_white_space(label)), "FAT32", 100, 50, "Stick"}))
            << label;
        EXPECT_EQ(volumes[1], (UsbVolume{9u, "G:", "OTHER", "NTFS", 200, 60, "Drive"})) << label;
    }
}

class UsbVolumeRunTest : public ::testing::Test {
protected:
    UsbVolumeRunTest() : machine_(dir_.path()) {}
    void answer(std::uint32_t exit_code, std::string out, std::string err) {
        machine_.programs().answer_any("powershell.exe", {std::nullopt, exit_code, std::move(out), std::move(err)});
    }
    test::TempDir dir_;
    sim::Machine machine_;
};

TEST_F(UsbVolumeRunTest, RunsPowershellFromTheSystemFolder) {
    answer(0, line("2", "E:", "caf\xC3\xA9", "NTFS", "10", "5", "M") + "\xFF\r\n", "a warning nobody reads\n");
    auto volumes = query_usb_volumes(machine_.programs());
    ASSERT_TRUE(volumes) << volumes.error().message();
    EXPECT_EQ(*volumes, (std::vector<UsbVolume>{{2u, "E:", "caf\xC3\xA9", "NTFS", 10, 5, "M"}}));
    auto effects = machine_.effects();
    ASSERT_EQ(effects.size(), 1u);
    const std::string prefix =
        "run \"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\" -NoProfile -NonInteractive -Command "
        "\"\n"
        "$ErrorActionPreference = 'Stop'\n"
        "if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') { exit 64 }\n"
        "$PSModuleAutoLoadingPreference = 'None'\n"
        "Import-Module -Name ($PSHOME + '\\Modules\\CimCmdlets\\CimCmdlets.psd1')\n"
        "function B($s) { [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes([string]$s)) }\n"
        "Get-CimInstance -Namespace 'root/Microsoft/Windows/Storage' -ClassName MSFT_Disk -Filter 'BusType=7' | "
        "ForEach-Object {\n";
    EXPECT_EQ(effects[0].substr(0, prefix.size()), prefix);
    EXPECT_TRUE(effects[0].ends_with("|$(B $disk.Model)\\\"\n            }\n        }\n    }\n}\n\"")) << effects[0];
}

// Under Constrained Language Mode the query says why it cannot run, not
// PowerShell's refusal of its first .NET call.
TEST_F(UsbVolumeRunTest, ConstrainedLanguageModeIsNamed) {
    machine_.disks().set_constrained_language(true);
    auto volumes = query_usb_volumes(machine_.programs());
    ASSERT_FALSE(volumes);
    EXPECT_EQ(volumes.error().message(), usb_volume_restricted_language_text);
}

TEST_F(UsbVolumeRunTest, Errors) {
    struct Case {
        const char* what;
        std::uint32_t exit_code;
        std::string out;
        std::string err;
        std::string message;
    } cases[] = {
        {"exit 1, nothing on stderr", 1, "", "", "powershell exit code Some(1)"},
        {"Constrained Language Mode", 64, "", "",
         "the volume query cannot run: PowerShell is held to Constrained Language Mode here (a WDAC or AppLocker "
         "policy), which refuses the query's .NET calls; drive letters are not shown"},
        {"exit code read as signed", 0xFFFFFFFF, "", "", "powershell exit code Some(-1)"},
        {"first line of stderr", 1, "2|E:|L|NTFS|1|1|M\n",
         "Get-CimInstance : Access denied\r\nAt line:3 char:1\r\n+ CategoryInfo\r\n",
         "Get-CimInstance : Access denied"},
        {"stderr beginning with a line break", 2, "", "\r\nlater text\r\n", ""},
        {"stderr of one unfinished line", 1, "", "boom", "boom"},
    };
    for (const auto& c : cases) {
        answer(c.exit_code, c.out, c.err);
        auto r = query_usb_volumes(machine_.programs());
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
}

TEST_F(UsbVolumeRunTest, StartFailure) {
    machine_.programs().answer_any("powershell.exe", {sim::error_file_not_found, 0, "", ""});
    auto r = query_usb_volumes(machine_.programs());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "powershell failed: The system cannot find the file specified. (os error 2)");
    EXPECT_TRUE(machine_.effects().empty());
}

// A query that hangs is ended at its limit, so the refresh is free again.
TEST_F(UsbVolumeRunTest, AHungQueryIsEndedAtItsTimeLimit) {
    sim::ProgramAnswer hangs{std::nullopt, 0, line("2", "E:", "L", "NTFS", "1", "1", "M"), ""};
    hangs.run_time = std::chrono::seconds(61);
    machine_.programs().answer_any("powershell.exe", hangs);
    auto r = query_usb_volumes(machine_.programs());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "powershell failed: powershell.exe did not end within 60 s and was ended");
    ASSERT_EQ(machine_.effects().size(), 2u);
    EXPECT_EQ(machine_.effects()[1], "end powershell.exe after 60000 ms");

    hangs.run_time = std::chrono::seconds(60);
    machine_.programs().answer_any("powershell.exe", hangs);
    EXPECT_EQ(query_usb_volumes(machine_.programs())->size(), 1u);
}

TEST_F(UsbVolumeRunTest, SimulatedDisksAnswerTheQuery) {
    ASSERT_TRUE(machine_.load_scenario(R"({"disks": {"present": [
        {"number": 1, "bus": "SATA", "volumes": [{"letter": "C"}]},
        {"number": 3, "model": "Kingston DataTraveler", "volumes": [
            {"letter": "F", "label": "B", "file_system": "FAT32", "size": 100, "free": 40},
            {"letter": "E", "label": "A", "size": 200}]},
        {"number": 4, "offline": true, "volumes": [{"letter": "G"}]},
        {"number": 5, "bus": "SCSI", "adapter_bus": "USB", "model": "Samsung PSSD T7", "volumes": [{"letter": "H"}]},
        {"number": 6, "removable_media": true, "media_present": false, "volumes": [{"letter": "J"}]}
    ]}})"));
    auto volumes = query_usb_volumes(machine_.programs());
    ASSERT_TRUE(volumes) << volumes.error().message();
    // The disk behind the USB Attached SCSI driver is a USB disk; an empty
    // card slot shows no volume.
    EXPECT_EQ(*volumes, (std::vector<UsbVolume>{{3u, "E:", "A", "NTFS", 200, 0, "Kingston DataTraveler"},
                                                {3u, "F:", "B", "FAT32", 100, 40, "Kingston DataTraveler"},
                                                {5u, "H:", "", "NTFS", 0, 0, "Samsung PSSD T7"}}));
}

}  // namespace
}  // namespace mwb
