// A child program for the process tests, run under Wine.
//   child_helper args …     writes each argument (as Windows split the command
//                           line) between < and >, one a line, as UTF-8
//   child_helper flood N    writes N bytes to standard error, then N to
//                           standard output
//   child_helper bytes      writes bytes that are not UTF-8 and exits with 3
//   child_helper stdin      writes how many bytes standard input held
//   child_helper exit N     exits with N
//   child_helper sleep N    writes "slept" after N ms
//   child_helper spawn N    starts `child_helper sleep N` with its own outputs,
//                           then sleeps N ms itself
//   child_helper env [FILE] writes its environment, one "name=value" a line,
//                           as UTF-8 to standard output or to the file FILE

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

void put(DWORD which, const std::string& s) {
    HANDLE h = GetStdHandle(which);
    DWORD written = 0;
    std::size_t at = 0;
    while (at < s.size() && WriteFile(h, s.data() + at, static_cast<DWORD>(s.size() - at), &written, nullptr)) {
        at += written;
    }
}

std::string utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) return 100;
    std::wstring mode = argv[1];
    if (mode == L"args") {
        std::string out;
        for (int i = 2; i < argc; ++i) out += "<" + utf8(argv[i]) + ">\n";
        put(STD_OUTPUT_HANDLE, out);
        return 0;
    }
    if (mode == L"flood" && argc == 3) {
        std::size_t n = std::stoul(argv[2]);
        put(STD_ERROR_HANDLE, std::string(n, 'e'));
        put(STD_OUTPUT_HANDLE, std::string(n, 'o'));
        return 0;
    }
    if (mode == L"bytes") {
        put(STD_OUTPUT_HANDLE, "ok \xFF\xFE end");
        put(STD_ERROR_HANDLE, "caf\xC3\xA9\r\n");
        return 3;
    }
    if (mode == L"stdin") {
        char buffer[256];
        DWORD got = 0;
        std::size_t total = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &got, nullptr) && got > 0) total += got;
        put(STD_OUTPUT_HANDLE, std::to_string(total));
        return 0;
    }
    if (mode == L"exit" && argc == 3) return std::stoi(argv[2]);
    if (mode == L"sleep" && argc == 3) {
        Sleep(static_cast<DWORD>(std::stoul(argv[2])));
        put(STD_OUTPUT_HANDLE, "slept");
        return 0;
    }
    if (mode == L"env" && (argc == 2 || argc == 3)) {
        std::string out;
        wchar_t* block = GetEnvironmentStringsW();
        for (const wchar_t* v = block; v != nullptr && *v != L'\0'; v += wcslen(v) + 1) out += utf8(v) + "\n";
        FreeEnvironmentStringsW(block);
        if (argc == 2) {
            put(STD_OUTPUT_HANDLE, out);
            return 0;
        }
        // Written whole under another name first: the file appears complete.
        const std::wstring partial = std::wstring(argv[2]) + L".partial";
        HANDLE f = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return 103;
        DWORD written = 0;
        const BOOL ok = WriteFile(f, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
        CloseHandle(f);
        if (!ok || written != out.size() || !MoveFileW(partial.c_str(), argv[2])) return 104;
        return 0;
    }
    if (mode == L"spawn" && argc == 3) {
        wchar_t self[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self, n) + L"\" sleep " + argv[2];
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 102;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        Sleep(static_cast<DWORD>(std::stoul(argv[2])));
        return 0;
    }
    return 101;
}
