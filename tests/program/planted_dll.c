/* A DLL that someone without administrator rights might place beside the
   program: when any process loads it, it leaves a marker file named after
   itself in C:\planted-dll-markers, and does nothing else. Built under the
   names of the DLLs the program uses (scripts/check-program-windows-trust.sh). */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t name[MAX_PATH];
        DWORD n = GetModuleFileNameW(self, name, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return TRUE;
        const wchar_t* base = name;
        for (const wchar_t* p = name; *p; ++p) {
            if (*p == L'\\' || *p == L'/') base = p + 1;
        }
        wchar_t marker[MAX_PATH + 64] = L"C:\\planted-dll-markers\\";
        lstrcatW(marker, base);
        lstrcatW(marker, L".loaded");
        CreateDirectoryW(L"C:\\planted-dll-markers", NULL);
        HANDLE h = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return TRUE;
}
