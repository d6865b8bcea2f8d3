#include "device_control/device_key.hpp"

#include "common/ascii.hpp"
#include "common/unicode.hpp"
#include "base/utf8.hpp"

namespace mwb {
namespace {

// Escaped: control, format, surrogate, private-use and unassigned characters, line and paragraph
// separators, every space separator but U+0020, and Grapheme_Extend characters.
bool is_escaped_as_code_point(char32_t cp) {
    using unicode::GeneralCategory;
    switch (unicode::general_category(cp)) {
        case GeneralCategory::Cc:
        case GeneralCategory::Cf:
        case GeneralCategory::Cs:
        case GeneralCategory::Co:
        case GeneralCategory::Cn:
        case GeneralCategory::Zl:
        case GeneralCategory::Zp:
            return true;
        case GeneralCategory::Zs:
            return cp != U' ';
        default:
            return unicode::is_grapheme_extend(cp);
    }
}

void append_escaped(std::string& out, std::string_view serial) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t pos = 0;
    while (pos < serial.size()) {
        std::size_t start = pos;
        auto cp = utf8::next(serial, pos);
        // Recovery consumes exactly one byte, so the loop always advances.
        if (!cp) {  // cannot happen for keys formed from UTF-8 text; keep the byte visible
            cp = 0xFFFD;
            pos = start + 1;
        }
        switch (*cp) {
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (is_escaped_as_code_point(*cp)) {
            std::string digits;
            for (char32_t v = *cp; v != 0 || digits.empty(); v >>= 4) digits.insert(digits.begin(), hex[v & 0xF]);
            out += "\\u{" + digits + "}";
        } else {
            // Characters left as they are keep their original bytes.
            out.append(serial.substr(start, pos - start));
        }
    }
}

}  // namespace

std::strong_ordering DeviceKey::operator<=>(const DeviceKey& other) const {
    // SerialKey is the variant's first alternative, so every serial sorts before every composite.
    if (value_.index() != other.value_.index()) return value_.index() <=> other.value_.index();
    if (const auto* a = as_serial()) {
        // The indexes matched, so other holds a serial too.
        const auto& b = other.as_serial()->serial;
        // std::string compares char_traits<char>, which compares as unsigned char.
        int c = a->serial.compare(b);
        return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
    }
    const auto& a = *as_composite();
    const auto& b = *other.as_composite();
    if (auto c = a.vid <=> b.vid; c != 0) return c;
    if (auto c = a.pid <=> b.pid; c != 0) return c;
    return a.disk_number <=> b.disk_number;
}

std::string DeviceKey::text_form() const {
    if (const auto* s = as_serial()) {
        std::string out = "Serial(\"";
        append_escaped(out, s->serial);
        out += "\")";
        return out;
    }
    const auto& c = *as_composite();
    return "Composite { vid: " + std::to_string(c.vid) + ", pid: " + std::to_string(c.pid) +
           ", disk_number: " + std::to_string(c.disk_number) + " }";
}

void DeviceKey::write_json(json::Writer& w) const {
    w.begin_object();
    if (const auto* s = as_serial()) {
        w.member("Serial", s->serial);
    } else {
        const auto& c = *as_composite();
        w.key("Composite");
        w.begin_object();
        w.member("vid", c.vid);
        w.member("pid", c.pid);
        w.member("disk_number", c.disk_number);
        w.end_object();
    }
    w.end_object();
}

bool DeviceKey::read_json(json::Reader& r, DeviceKey& out) {
    static constexpr std::array<std::string_view, 3> composite_names{"vid", "pid", "disk_number"};
    // Checked before opening, so a non-object gets the same message as an empty object.
    if (r.peek_token() != '{') return r.fail("invalid type: expected an object with one variant member");
    std::string_view key;
    bool empty = false;
    // False either for an empty object, which gets the variant message, or for an error the reader
    // has already recorded.
    if (!r.open_object_first_key(key, empty)) {
        return empty ? r.fail("invalid type: expected an object with one variant member") : false;
    }
    if (key == "Serial") {
        std::string serial;
        if (!r.read(serial)) return false;
        out = DeviceKey::serial(std::move(serial));
    } else if (key == "Composite") {
        CompositeKey c;
        // The callback gets the index of the member's name in composite_names: 0 vid, 1 pid, any
        // other disk_number.
        bool ok = r.record(composite_names, [&](std::size_t i) {
            switch (i) {
                case 0:
                    return r.read(c.vid);
                case 1:
                    return r.read(c.pid);
                default:
                    return r.read(c.disk_number);
            }
        });
        if (!ok) return false;
        out = DeviceKey::composite(c.vid, c.pid, c.disk_number);
    } else {
        // The offending member name is quoted in the message.
        return r.fail("unknown variant `" + std::string(key) + "`, expected `Serial` or `Composite`");
    }
    // Exactly one member.
    return r.object_rest(
        [&](std::string_view) { return r.fail("invalid type: expected an object with one variant member"); });
}

Result<DeviceKey> DeviceKey::parse_json(std::string_view text) {
    json::Reader r(text);
    // A placeholder, returned only when begin, read_json and finish all succeed.
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    if (!r.begin() || !read_json(r, key) || !r.finish()) return fail(Error::invalid_data(r.error()));
    return key;
}

DeviceKey form_device_key(const Result<std::string>& serial_query, std::uint32_t disk_number,
                          std::optional<std::uint16_t> vid, std::optional<std::uint16_t> pid) {
    if (serial_query) {
        // Trimming removes Unicode White_Space at both ends and only ASCII letters are
        // upper-cased: "  ab12 " becomes "AB12". An all-space serial falls through to the
        // composite key.
        std::string serial = ascii_upper(unicode::trim_white_space(*serial_query));
        if (!serial.empty()) return DeviceKey::serial(std::move(serial));
    }
    // Missing ids become 0, so a disk with neither serial nor ids is told apart from others by its
    // disk number only.
    return DeviceKey::composite(vid.value_or(0), pid.value_or(0), disk_number);
}

}  // namespace mwb
