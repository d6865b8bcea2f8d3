#pragma once
// A kernel handle (file, folder, process, thread, job, token, pipe) that is
// closed when its owner goes: the one owner type of every handle the Win32
// layer holds. Null and INVALID_HANDLE_VALUE both stand for none.

#include <windows.h>

#include <utility>

namespace mwb::platform::win32 {

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    void reset(HANDLE h = nullptr) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }
    HANDLE get() const { return h_; }
    // For calls that hand a handle out through a pointer.
    HANDLE* out() {
        reset();
        return &h_;
    }
    HANDLE release() { return std::exchange(h_, nullptr); }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }

private:
    HANDLE h_ = nullptr;
};

}  // namespace mwb::platform::win32
