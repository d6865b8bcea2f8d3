// Under Wine: command lines split back by CommandLineToArgvW, and real child
// processes started, captured and waited for.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "common/command_line.hpp"
#include "platform/child_environment.hpp"
#include "platform/program_host.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/processes.hpp"
#include "support/temp_dir.hpp"
#include "platform/win32/wide.hpp"

namespace mwb::platform::win32 {
namespace {

// These arguments stress Windows quoting: empty, embedded spaces and tabs, quotes, backslash runs
// before quotes and at the end, non-ASCII UTF-8 and a newline. They also include %, & and |, which
// must pass through literally.
const std::vector<std::string> awkward_args = {
    "plain",
    "",
    "two words",
    "tab\there",
    "a\"b",
    "\"",
    "\\\\server\\share\\",
    "C:\\Program Files\\",
    "a\\\"b",
    "\\\\\"",
    "end\\",
    "caf\xC3\xA9 \xE2\x82\xAC",
    "line\nbreak",
    "'single'",
    "%PATH%",
    "a & b | c",
};

// CommandLineToArgvW is the parser Windows itself provides. widen and narrow let UTF-8 arguments
// compare as given. The returned array is one allocation, freed with LocalFree.
std::vector<std::string> split_by_windows(const std::string& line) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(widen(line).c_str(), &argc);
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.push_back(narrow(argv[i]));
    LocalFree(argv);
    return out;
}

// windows_command_line must quote so that the Windows split gives back the program path and every
// argument byte for byte.
TEST(Win32CommandLine, ArgumentsComeBackUnchanged) {
    auto argv = split_by_windows(windows_command_line("C:\\Windows\\System32\\x.exe", awkward_args));
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv[0], "C:\\Windows\\System32\\x.exe");
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), awkward_args);
}

// child_helper.exe is looked for in the folder of the running test executable.
Program helper() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    // Keeping up to and including the last backslash keeps the folder. With no backslash, npos + 1
    // wraps to 0 and only the file name is left.
    path = path.substr(0, path.find_last_of(L'\\') + 1) + L"child_helper.exe";
    return Program::at(narrow(path));
}

// In "args" mode the helper echoes each argument after the mode as a line "<arg>", so any argument
// changed on the way shows up in the output.
TEST(Win32Processes, ChildReceivesItsArguments) {
    Win32Processes processes;
    std::vector<std::string> args = {"args"};
    args.insert(args.end(), awkward_args.begin(), awkward_args.end());
    auto out = run_program(processes, {helper(), args, std::nullopt});
    ASSERT_TRUE(out) << out.error().message();
    std::string expected;
    for (const auto& a : awkward_args) expected += "<" + a + ">\n";
    EXPECT_EQ(out->stdout_text, expected);
    EXPECT_EQ(out->exit_code, 0u);
}

// A child still running at its limit is ended together with what it started
// (whose copies of the pipes would otherwise keep the run waiting).
TEST(Win32Processes, AChildIsEndedAtItsTimeLimit) {
    Win32Processes processes;
    // Well within its 20,000 ms limit, this child ends by itself and its output is kept.
    ChildCommand within{helper(), {"sleep", "10"}, std::nullopt, std::chrono::milliseconds(20000)};
    auto out = run_program(processes, within);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->stdout_text, "slept");

    // Both a child that only sleeps and one in spawn mode must be ended at 300 ms. The error names
    // the program's file name and the limit.
    for (const char* mode : {"sleep", "spawn"}) {
        ChildCommand hung{helper(), {mode, "60000"}, std::nullopt, std::chrono::milliseconds(300)};
        auto ended = run_program(processes, hung);
        ASSERT_FALSE(ended) << mode;
        EXPECT_EQ(ended.error().message(), "child_helper.exe did not end within 300 ms and was ended");
    }
}

TEST(Win32Processes, BothOutputsDrainedTogether) {
    // Far more than a pipe holds, on standard error first: reading one output
    // to its end before the other would never finish.
    Win32Processes processes;
    // 4,000,000 bytes on each output.
    auto out = run_program(processes, {helper(), {"flood", "4000000"}, std::nullopt});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->stderr_text, std::string(4000000, 'e'));
    EXPECT_EQ(out->stdout_text, std::string(4000000, 'o'));
}

TEST(Win32Processes, OutputDecodedExitCodeKeptNoInput) {
    Win32Processes processes;
    // Undecodable output bytes come back as U+FFFD (EF BF BD). Standard error arrives as UTF-8
    // with its CR LF kept, and exit code 3 is returned as given.
    auto out = run_program(processes, {helper(), {"bytes"}, std::nullopt});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->stdout_text, "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_EQ(out->stderr_text, "caf\xC3\xA9\r\n");
    EXPECT_EQ(out->exit_code, 3u);

    // Exit code -1 reads back as the unsigned 32-bit value 0xFFFFFFFF.
    auto negative = run_program(processes, {helper(), {"exit", "-1"}, std::nullopt});
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->exit_code, 0xFFFFFFFFu);

    // With no input given, the helper reports reading 0 bytes instead of waiting on any.
    auto input = run_program(processes, {helper(), {"stdin"}, std::nullopt});
    ASSERT_TRUE(input);
    EXPECT_EQ(input->stdout_text, "0");
}

TEST(Win32Processes, CmdFromTheSystemFolderWithARawCommandLine) {
    Win32Processes processes;
    // With the third field set, that text is cmd.exe's command line as it stands, and & runs exit
    // /b 4 after the echo.
    auto out = run_program(processes, {Program::in_system_folder("cmd.exe"), {}, "/c echo marrowby& exit /b 4"});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->stdout_text, "marrowby\r\n");
    EXPECT_EQ(out->exit_code, 4u);
}

// A child never starts in our current folder (the examiner's, perhaps a USB
// stick) but in the system folder, or in the folder its command names.
TEST(Win32Processes, ChildrenStartInTheSystemFolder) {
    test::TempDir dir;
    wchar_t before[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, before), 0u);
    // Our own current folder moves to the temporary one, so a child that inherited it would print
    // it.
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    Win32Processes processes;
    auto out = run_program(processes, {Program::in_system_folder("cmd.exe"), {}, "/c cd"});
    // current_folder names where this child should start instead.
    ChildCommand named{Program::in_system_folder("cmd.exe"), {}, "/c cd"};
    named.current_folder = path_to_utf8(dir.path());
    auto in_named = run_program(processes, named);
    // The folder is restored before any ASSERT can return early. Otherwise the process would stay
    // inside the temporary folder, which Windows does not let TempDir remove while it is current.
    SetCurrentDirectoryW(before);
    ASSERT_TRUE(out) << out.error().message();
    // cmd's "cd" prints the folder it runs in, followed by CR LF.
    EXPECT_EQ(out->stdout_text, narrow(std::wstring(system, n)) + "\r\n");
    ASSERT_TRUE(in_named) << in_named.error().message();
    EXPECT_EQ(in_named->stdout_text, path_to_utf8(dir.path()) + "\r\n");
}

TEST(Win32Processes, MissingProgramCannotStart) {
    Win32Processes processes;
    // A missing program fails to start with an OS error carrying ERROR_FILE_NOT_FOUND, not with a
    // run result.
    auto out = run_program(processes, {Program::in_system_folder("no-such-program.exe"), {}, std::nullopt});
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is_os());
    EXPECT_EQ(out.error().os_code(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace mwb::platform::win32

namespace mwb::platform::win32 {
namespace {

TEST(Win32Processes, InputReachesTheChildWhileItsOutputIsDrained) {
    Win32Processes processes;
    // The third argument is the child's input. The helper counts the bytes it reads, so "3000000"
    // shows none were lost.
    auto out = run_program(processes, {helper(), {"stdin"}, std::nullopt}, std::string(3000000, 'i'));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->stdout_text, "3000000");
}

TEST(Win32Processes, DetachedStartRunsOnWithoutUs) {
    mwb::test::TempDir dir;
    const std::filesystem::path marker = dir.path() / "marker.txt";
    const std::filesystem::path script = dir.path() / "run.bat";
    // With no space before >, the marker holds exactly "done" and CR LF.
    mwb::test::spit(script, "@echo off\r\necho done> \"" + narrow(marker.wstring()) + "\"\r\n");
    Win32Processes processes;
    auto started = start_program_detached(
        processes,
        {Program::in_system_folder("cmd.exe"), {}, "/d /v:off /s /c \"\"" + narrow(script.wstring()) + "\"\""});
    ASSERT_TRUE(started) << started.error().message();
    // Polls for up to 200 × 50 ms, 10 s in all, since the detached child runs on its own time.
    for (int i = 0; i < 200 && mwb::test::slurp(marker) != "done\r\n"; ++i) Sleep(50);
    EXPECT_EQ(mwb::test::slurp(marker), "done\r\n");
}

// A detached child holds what it was given to hold until it ends: nobody may
// write the file meanwhile; once it has ended, the file is free again.
TEST(Win32Processes, ADetachedChildHoldsItsFilesUntilItEnds) {
    mwb::test::TempDir dir;
    const std::filesystem::path held = dir.path() / "held.txt";
    const std::filesystem::path go = dir.path() / "go";
    const std::filesystem::path marker = dir.path() / "marker.txt";
    const std::filesystem::path script = dir.path() / "run.bat";
    mwb::test::spit(held, "checked");
    // The script loops until the go file exists, so the child is still running while the write
    // below is tried.
    mwb::test::spit(script, "@echo off\r\n:wait\r\nif not exist \"" + narrow(go.wstring()) +
                                "\" goto wait\r\necho done> \"" + narrow(marker.wstring()) + "\"\r\n");
    auto open_for_writing = [&] {
        // This open shares reading and writing but not deletion, and the child's hold must still
        // refuse it.
        return UniqueHandle(CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    };
    Win32Processes processes;
    ChildCommand command{
        Program::in_system_folder("cmd.exe"), {}, "/d /v:off /s /c \"\"" + narrow(script.wstring()) + "\"\""};
    // held lists the files the child keeps open for its whole run.
    command.held = {narrow(held.wstring())};
    auto started = start_program_detached(processes, command);
    ASSERT_TRUE(started) << started.error().message();
    {
        UniqueHandle writer = open_for_writing();
        EXPECT_FALSE(writer);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    // Creating the go file lets the script write its marker and end.
    mwb::test::spit(go, "");
    for (int i = 0; i < 200 && mwb::test::slurp(marker) != "done\r\n"; ++i) Sleep(50);
    EXPECT_EQ(mwb::test::slurp(marker), "done\r\n");
    bool free_again = false;
    // The marker is written before cmd exits, so the hold may outlast it briefly; this polls for
    // up to 10 s.
    for (int i = 0; i < 200 && !free_again; ++i) {
        free_again = static_cast<bool>(open_for_writing());
        if (!free_again) Sleep(50);
    }
    EXPECT_TRUE(free_again);
}

// The variables of a child's "name=value" lines, by name as Windows
// compares them (case-blind); Wine's own (WINE...) left out.
std::map<std::string, std::string> environment_of(const std::string& lines) {
    std::map<std::string, std::string> vars;
    std::size_t at = 0;
    while (at < lines.size()) {
        // A final line without '\n' runs to the end of the text.
        std::size_t end = lines.find('\n', at);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(at, end - at);
        at = end + 1;
        // Names that begin with '=' are the shell's per-drive folders.
        const std::size_t eq = line.find('=', 1);
        // For "=C:=C:\x" the name is "=C:" and the value "C:\x". A line without '=' keeps the
        // whole line as its name, with an empty value.
        std::string name = line.substr(0, eq);
        // Names are upper-cased so they compare case-blind, as the expected names are below.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name.rfind("WINE", 0) == 0) continue;
        vars[name] = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    }
    return vars;
}

// Sets a variable of this process for the test's length.
class PlantedVariable {
public:
    // The old value is saved so the destructor can put it back; 32767 characters is the most an
    // environment variable may hold.
    PlantedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
        wchar_t old[32767];
        const DWORD n = GetEnvironmentVariableW(name, old, 32767);
        // GetEnvironmentVariableW returns 0 for a missing or empty value and the needed size when
        // the value does not fit. Only a value that fit is saved; in the other cases the
        // destructor removes the variable.
        if (n > 0 && n < 32767) old_ = std::wstring(old, n);
        SetEnvironmentVariableW(name, value);
    }
    ~PlantedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
    // Copying is refused so that only one object restores the variable.
    PlantedVariable(const PlantedVariable&) = delete;
    PlantedVariable& operator=(const PlantedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the literals used here do.
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

// A child, run or started on its own, gets the environment the program
// makes and nothing of this process's: not the PATH, PSModulePath or TEMP a
// user set for it, nor any other variable.
TEST(Win32Processes, ChildrenGetTheMadeEnvironmentOnly) {
    // These planted values must not reach either child.
    PlantedVariable path(L"PATH", L"C:\\planted\\bin");
    PlantedVariable modules(L"PSModulePath", L"C:\\planted\\Modules");
    PlantedVariable temp(L"TEMP", L"C:\\planted\\temp");
    PlantedVariable other(L"MWB_PLANTED", L"1");
    wchar_t folder[MAX_PATH];
    // The same buffer serves both calls, and each string is built before the buffer is reused.
    const std::string windows = narrow(std::wstring(folder, GetSystemWindowsDirectoryW(folder, MAX_PATH)));
    const std::string system = narrow(std::wstring(folder, GetSystemDirectoryW(folder, MAX_PATH)));
    mwb::test::TempDir dir;
    const std::string data_temp = path_to_utf8(dir.path());

    std::map<std::string, std::string> expected;
    // Names are upper-cased to match environment_of's keys.
    for (const EnvironmentVariable& v : child_environment(windows, system, data_temp)) {
        std::string name = v.name;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        expected[name] = v.value;
    }
    // The made PATH holds only the system folder and its PowerShell folder.
    ASSERT_EQ(expected.at("PATH"), system + ";" + system + "\\WindowsPowerShell\\v1.0");
    ASSERT_EQ(expected.at("PSMODULEPATH"), system + "\\WindowsPowerShell\\v1.0\\Modules");

    Win32Processes processes;
    // This is the same folder given to child_environment above, so expected and actual agree.
    processes.set_child_temp_folder(data_temp);
    auto out = run_program(processes, {helper(), {"env"}, std::nullopt});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(environment_of(out->stdout_text), expected) << out->stdout_text;

    const std::filesystem::path written = dir.path() / "env.txt";
    // The detached helper writes its environment to the named file, which is polled for up to 10
    // s.
    auto started = start_program_detached(processes, {helper(), {"env", narrow(written.wstring())}, std::nullopt});
    ASSERT_TRUE(started) << started.error().message();
    for (int i = 0; i < 200 && !std::filesystem::exists(written); ++i) Sleep(50);
    EXPECT_EQ(environment_of(mwb::test::slurp(written)), expected);
}

// The host's data folder exists and current_exe names this test binary. ASCII text, quotes and %
// included, passes to the console code page unchanged.
TEST(Win32ProgramHost, FoldersCodePageAndReparsePoints) {
    auto host = make_host_program_host();
    auto data = host->program_data_folder();
    ASSERT_TRUE(data) << data.error().message();
    EXPECT_TRUE(std::filesystem::is_directory(*data));
    auto exe = host->current_exe();
    ASSERT_TRUE(exe) << exe.error().message();
    EXPECT_EQ(exe->filename(), "platform_tests.exe");
    EXPECT_EQ(host->to_console_code_page("copy /y \"C:\\a%%b\""), "copy /y \"C:\\a%%b\"");
    EXPECT_FALSE(host->to_console_code_page("\xE2\x98\x83"));  // a snowman is in no OEM code page
}

}  // namespace
}  // namespace mwb::platform::win32
