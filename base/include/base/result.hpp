#pragma once
// The result type of every operation that can fail, and its error.
//
// An error carries a kind and a one-line message. An error from the operating
// system also carries its code and renders as the system's message (trailing
// white space removed) followed by " (os error N)".

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace mwb {

enum class ErrorKind : std::uint8_t {
    NotFound,
    AlreadyExists,  // a name that is taken
    InvalidInput,
    InvalidData,
    Other,
    Os,
};

class Error {
public:
    static Error not_found(std::string message) { return {ErrorKind::NotFound, std::move(message), 0}; }
    static Error invalid_input(std::string message) { return {ErrorKind::InvalidInput, std::move(message), 0}; }
    static Error invalid_data(std::string message) { return {ErrorKind::InvalidData, std::move(message), 0}; }
    static Error other(std::string message) { return {ErrorKind::Other, std::move(message), 0}; }
    // `system_message` is the operating system's text for `code`, as it gives it.
    static Error os(std::int64_t code, std::string_view system_message);
    // An OS error whose "not found" meaning the caller already knows: kind
    // NotFound, but still rendered as the OS error it is.
    static Error os_not_found(std::int64_t code, std::string_view system_message);
    // An OS error of a known meaning (`kind`), still rendered as the OS error it is.
    static Error os_of_kind(ErrorKind kind, std::int64_t code, std::string_view system_message);

    ErrorKind kind() const { return kind_; }
    bool is_os() const { return has_code_; }
    std::int64_t os_code() const { return code_; }
    // The one-line message shown to the examiner.
    const std::string& message() const { return message_; }

    bool operator==(const Error&) const = default;

private:
    Error(ErrorKind kind, std::string message, std::int64_t code, bool has_code = false)
        : kind_(kind), message_(std::move(message)), code_(code), has_code_(has_code) {}

    ErrorKind kind_;
    std::string message_;
    std::int64_t code_;
    bool has_code_;
};

// std::expected with Error, whose values must be looked at: a call whose
// result is dropped does not compile quietly.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using Base = std::expected<T, Error>;
    using Base::Base;
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}
};

using Status = Result<void>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Removes trailing ASCII white space (the CR LF the OS appends to its messages).
std::string trim_trailing_space(std::string_view s);

}  // namespace mwb
