#include "platform/win32/processes.hpp"

#include <windows.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/command_line.hpp"
#include "platform/child_environment.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/sized_text.hpp"
#include "platform/win32/wide.hpp"

namespace mwb::platform::win32 {
namespace {

// The whole content of a pipe until its writers have all closed it.
Result<std::string> drain(HANDLE pipe) {
    std::string out;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr)) {
            DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE) return out;
            return fail(os_error(code));
        }
        if (got == 0) return out;
        out.append(buffer, got);
    }
}

Result<std::wstring> system_folder() {
    return sized_text([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); });
}

Result<std::wstring> windows_folder() {
    return sized_text([](wchar_t* b, DWORD n) { return GetSystemWindowsDirectoryW(b, n); });
}

Result<std::wstring> program_path(const Program& program) {
    if (program.place == Program::Place::Absolute) return widen(program.path);
    auto folder = system_folder();
    if (!folder) return fail(folder.error());
    return *folder + L"\\" + widen(program.path);
}

// The child's current folder: the command's, else the system folder.
Result<std::wstring> current_folder_of(const ChildCommand& command) {
    if (command.current_folder) return widen(*command.current_folder);
    return system_folder();
}

// A pipe whose write end the child inherits; the read end stays ours.
Result<void> make_pipe(UniqueHandle& read_end, UniqueHandle& write_end) {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(read_end.out(), write_end.out(), &sa, 0)) return fail(last_os_error());
    if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return fail(last_os_error());
    return {};
}

}  // namespace

void Win32Processes::set_child_temp_folder(std::string folder) {
    std::lock_guard lock(mutex_);
    temp_folder_ = std::move(folder);
}

Result<std::wstring> Win32Processes::environment_block() const {
    auto windows = windows_folder();
    if (!windows) return fail(windows.error());
    auto system = system_folder();
    if (!system) return fail(system.error());
    std::optional<std::string> temp;
    {
        std::lock_guard lock(mutex_);
        temp = temp_folder_;
    }
    std::wstring block;
    for (const EnvironmentVariable& v : child_environment(narrow(*windows), narrow(*system), temp)) {
        block += widen(v.name) + L"=" + widen(v.value);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

Result<ProcessOutput> Win32Processes::run_with_input(const ChildCommand& command, std::string_view input) {
    auto path = program_path(command.program);
    if (!path) return fail(path.error());
    std::string narrow_path = narrow(*path);
    std::wstring line = widen(command.raw_args ? windows_command_line_raw(narrow_path, *command.raw_args)
                                               : windows_command_line(narrow_path, command.args));

    auto folder = current_folder_of(command);
    if (!folder) return fail(folder.error());
    auto environment = environment_block();
    if (!environment) return fail(environment.error());

    UniqueHandle out_read, out_write, err_read, err_write;
    if (auto r = make_pipe(out_read, out_write); !r) return fail(r.error());
    if (auto r = make_pipe(err_read, err_write); !r) return fail(r.error());
    // Standard input: NUL, or a pipe that we fill with the command's input.
    UniqueHandle child_input;
    UniqueHandle in_write;
    if (input.empty()) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        *child_input.out() =
            CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        if (child_input.get() == INVALID_HANDLE_VALUE) return fail(last_os_error());
    } else {
        SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(child_input.out(), in_write.out(), &sa, 0)) return fail(last_os_error());
        if (!SetHandleInformation(in_write.get(), HANDLE_FLAG_INHERIT, 0)) return fail(last_os_error());
    }

    // Only these three handles go to the child, so that a child started at the
    // same time by another thread cannot hold our pipes open.
    HANDLE inherited[3] = {child_input.get(), out_write.get(), err_write.get()};
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_memory(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) return fail(last_os_error());
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } list_guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof(inherited),
                                   nullptr, nullptr)) {
        return fail(last_os_error());
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child_input.get();
    si.StartupInfo.hStdOutput = out_write.get();
    si.StartupInfo.hStdError = err_write.get();
    si.lpAttributeList = attributes;
    PROCESS_INFORMATION pi{};
    // The child starts suspended inside a job of its own, so that ending it at
    // its time limit ends what it started too (and no grandchild keeps the
    // pipes open). Where the job cannot be made, the child alone is ended.
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!CreateProcessW(path->c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                        environment->data(), folder->c_str(), &si.StartupInfo, &pi)) {
        return fail(last_os_error());
    }
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    const bool in_job = job.get() != nullptr && AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(thread.get());
    auto end_child = [&] {
        if (in_job) TerminateJobObject(job.get(), 1);
        TerminateProcess(process.get(), 1);
    };
    // Our copies of the child's ends go, so each pipe ends when the child does.
    out_write.reset();
    err_write.reset();
    child_input.reset();

    Result<std::string> out_text = std::string();
    Result<std::string> err_text = std::string();
    std::thread out_reader;
    std::thread err_reader;
    std::thread input_writer;
    try {
        out_reader = std::thread([&] { out_text = drain(out_read.get()); });
        err_reader = std::thread([&] { err_text = drain(err_read.get()); });
        if (in_write.get() != nullptr) {
            // The child's reading may wait on our reading of its output: the
            // input goes from a thread of its own, then its pipe closes.
            input_writer = std::thread([&] {
                std::string_view rest = input;
                while (!rest.empty()) {
                    DWORD put = 0;
                    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
                    if (!WriteFile(in_write.get(), rest.data(), chunk, &put, nullptr) || put == 0) break;
                    rest.remove_prefix(put);
                }
                in_write.reset();
            });
        }
    } catch (const std::system_error&) {
        end_child();
        if (out_reader.joinable()) out_reader.join();
        if (err_reader.joinable()) err_reader.join();
        return fail(Error::other("could not start a thread to read the program's output"));
    }
    DWORD wait_ms = INFINITE;
    if (command.time_limit) {
        auto ms = command.time_limit->count();
        wait_ms = ms < 0 ? 0 : ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    }
    bool timed_out = false;
    if (WaitForSingleObject(process.get(), wait_ms) == WAIT_TIMEOUT) {
        timed_out = true;
        end_child();
        WaitForSingleObject(process.get(), INFINITE);
    }
    out_reader.join();
    err_reader.join();
    if (input_writer.joinable()) input_writer.join();
    // A read that failed leaves the child nobody to write to: it ends on a broken pipe.
    out_read.reset();
    err_read.reset();

    WaitForSingleObject(process.get(), INFINITE);
    if (timed_out) return fail(time_limit_error(command));
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code)) return fail(last_os_error());
    if (!out_text) return fail(out_text.error());
    if (!err_text) return fail(err_text.error());
    return ProcessOutput{exit_code, std::move(*out_text), std::move(*err_text)};
}

Result<void> Win32Processes::start_detached(const ChildCommand& command) {
    auto path = program_path(command.program);
    if (!path) return fail(path.error());
    std::string narrow_path = narrow(*path);
    std::wstring line = widen(command.raw_args ? windows_command_line_raw(narrow_path, *command.raw_args)
                                               : windows_command_line(narrow_path, command.args));
    auto folder = current_folder_of(command);
    if (!folder) return fail(folder.error());
    auto environment = environment_block();
    if (!environment) return fail(environment.error());
    // What the child holds: each opened for reading, others allowed to read
    // only, inheritable, and handed to the child alone; ours close once it runs.
    std::vector<UniqueHandle> holds;
    std::vector<HANDLE> inherited;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    for (const std::string& held : command.held) {
        UniqueHandle h(CreateFileW(widen(held).c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h) return fail(last_os_error());
        inherited.push_back(h.get());
        holds.push_back(std::move(h));
    }
    std::vector<char> list_memory;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
    if (!inherited.empty()) {
        SIZE_T list_size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
        list_memory.resize(list_size);
        attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
        if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) return fail(last_os_error());
    }
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() {
            if (list != nullptr) DeleteProcThreadAttributeList(list);
        }
    } list_guard{attributes};
    if (attributes != nullptr &&
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return fail(last_os_error());
    }
    // A console of its own, hidden: console programs in it (timeout) work as
    // they do for a user, and nothing shows. No handle of ours is inherited
    // but the held ones.
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.lpAttributeList = attributes;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(
            path->c_str(), line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
            CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
            environment->data(), folder->c_str(), &si.StartupInfo, &pi)) {
        return fail(last_os_error());
    }
    UniqueHandle thread(pi.hThread);
    UniqueHandle process(pi.hProcess);
    return {};
}

}  // namespace mwb::platform::win32
