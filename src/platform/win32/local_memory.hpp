#pragma once
// Memory that a Win32 call allocated with LocalAlloc for the caller (security
// descriptors, SID strings, DPAPI blobs), freed with LocalFree when it goes.

#include <windows.h>

namespace mwb::platform::win32 {

class LocalMemory {
public:
    explicit LocalMemory(void* p = nullptr) : p_(p) {}
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    ~LocalMemory() { reset(); }
    void* get() const { return p_; }
    void reset(void* p = nullptr) {
        if (p_) LocalFree(p_);
        p_ = p;
    }

private:
    void* p_;
};

}  // namespace mwb::platform::win32
