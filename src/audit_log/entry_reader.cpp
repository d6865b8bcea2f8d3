// The strict reader of one audit line: the common strict JSON reader, the six
// entry members each exactly once (in any order, others skipped), the event's
// `kind` exactly once and at any place, the variant's fields with their types,
// and the array form of both records.
//
// It reads straight into the entry, without building a document first: the
// chain verification runs it over every line of the log.

#include "audit_log/audit_entry.hpp"
#include "audit_log/event_fields.hpp"
#include "common/json_reader.hpp"

namespace mwb::audit {
namespace {

using detail::EventShape;

constexpr std::array<std::string_view, 6> entry_names{"sequence", "timestamp_unix_ms", "event", "prev_hash",
                                                      "hash",     "signature"};

class EntryReader {
public:
    explicit EntryReader(std::string_view text) : r_(text) {}

    const std::string& error() const { return r_.error(); }

    bool entry(AuditEntry& e) {
        if (!r_.begin()) return false;
        char c = r_.peek_token();
        if (c != '{' && c != '[') return r_.fail("invalid type: expected an audit entry");
        if (!r_.record(entry_names, [&](std::size_t i) { return member(e, i); })) return false;
        return r_.finish();
    }

private:
    bool member(AuditEntry& e, std::size_t i) {
        switch (i) {
            case 0:
                return r_.read(e.sequence);
            case 1:
                return r_.read(e.timestamp_unix_ms);
            case 2:
                return event(e.event);
            case 3:
                return r_.read(e.prev_hash);
            case 4:
                return r_.read(e.hash);
            default:
                return r_.read(e.signature);
        }
    }

    bool event(AuditEvent& out) {
        char c = r_.peek_token();
        if (c == '[') return event_array(out);
        if (c != '{') return r_.fail("invalid type: expected an event");
        const std::size_t start = r_.position();
        const int depth = r_.depth();
        // Usually `kind` comes first and one pass does; otherwise a first pass
        // finds it (and refuses a second one) before the fields are read.
        std::string_view key;
        bool empty = false;
        if (!r_.open_object_first_key(key, empty)) return empty ? r_.missing("kind") : false;
        std::size_t variant = 0;
        if (key == "kind") {
            if (!tag(variant)) return false;
            return make_variant(
                variant, [&](auto& ev) { return event_fields(ev, true); }, out);
        }
        r_.rewind(start, depth);
        if (!find_kind(variant)) return false;
        r_.rewind(start, depth);
        return make_variant(
            variant, [&](auto& ev) { return event_fields(ev, false); }, out);
    }

    // Scans the object's members for `kind`, skipping every value.
    bool find_kind(std::size_t& variant) {
        bool found = false;
        bool ok = r_.object([&](std::string_view key) {
            if (key != "kind") return r_.skip_value();
            if (found) return r_.duplicate("kind");
            found = true;
            return tag(variant);
        });
        if (!ok) return false;
        if (!found) return r_.missing("kind");
        return true;
    }

    bool tag(std::size_t& variant) {
        if (r_.peek_token() != '"') return r_.fail("invalid type: `kind` must be a string");
        std::string_view value;
        if (!r_.read_view(value)) return false;
        bool known = false;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((!known && value == EventShape<std::variant_alternative_t<I, AuditEvent::Variant>>::kind
                  ? (known = true, variant = I)
                  : 0),
             ...);
        }
        (std::make_index_sequence<std::variant_size_v<AuditEvent::Variant>>{});
        if (!known) return r_.fail("unknown variant `" + std::string(value) + "`");
        return true;
    }

    // Makes `out` alternative `index` (keeping its storage when it is that
    // already) and lets `fill` read its fields into it.
    template <class F>
    bool make_variant(std::size_t index, F&& fill, AuditEvent& out) {
        bool ok = false;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((index == I ? (void)[&] {
                 if (out.value().index() != I) out.value().template emplace<I>();
                 ok = fill(std::get<I>(out.value()));
             }()
                         : (void)0),
             ...);
        }
        (std::make_index_sequence<std::variant_size_v<AuditEvent::Variant>>{});
        return ok;
    }

    // The members of an event object. `after_kind`: the object is open and
    // its first member, `kind`, has been read; otherwise the object starts at
    // the current token and its `kind` (checked by a first pass) is skipped.
    template <class T>
    bool event_fields(T& ev, bool after_kind) {
        using Shape = EventShape<T>;
        constexpr std::size_t n = Shape::names.size();
        std::array<bool, n> seen{};
        auto fields = Shape::fields(ev);
        auto on_member = [&](std::string_view key) {
            if (key == "kind") {
                if (!after_kind) return r_.skip_value();
                return r_.duplicate("kind");  // the first one was read before
            }
            std::size_t i = json::Reader::index_of(Shape::names, key);
            if (i == n) return r_.skip_value();
            if (seen[i]) return r_.duplicate(key);
            seen[i] = true;
            return read_field(fields, i);
        };
        bool ok = after_kind ? r_.object_rest(on_member) : r_.object(on_member);
        if (!ok) return false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!seen[i] && !reset_optional(fields, i)) return r_.missing(Shape::names[i]);
        }
        return true;
    }

    // The tag, then the variant's fields in order.
    bool event_array(AuditEvent& out) {
        AuditEvent::Variant v;
        std::size_t count = 0;
        std::size_t n = 0;
        bool ok = r_.array([&](std::size_t i) {
            ++count;
            if (i == 0) {
                std::size_t variant = 0;
                if (!tag(variant)) return false;
                [&]<std::size_t... I>(std::index_sequence<I...>) {
                    ((variant == I ? (void)v.template emplace<I>() : (void)0), ...);
                }
                (std::make_index_sequence<std::variant_size_v<AuditEvent::Variant>>{});
                n = std::visit([](auto& e) { return EventShape<std::remove_cvref_t<decltype(e)>>::names.size(); }, v);
                return true;
            }
            if (i > n) return r_.fail_length(n + 1);
            return std::visit(
                [&](auto& e) {
                    auto fields = EventShape<std::remove_cvref_t<decltype(e)>>::fields(e);
                    return read_field(fields, i - 1);
                },
                v);
        });
        if (!ok) return false;
        if (count == 0) return r_.fail("invalid length: an event array starts with its tag");
        if (count != n + 1) return r_.fail_length(n + 1);
        std::visit([&](auto& e) { out = std::move(e); }, v);
        return true;
    }

    // Calls `f` with field `i` of the tuple of references `fields`.
    template <class Tuple, class F>
    static void with_field(Tuple& fields, std::size_t i, F&& f) {
        [&]<std::size_t... I>(std::index_sequence<I...>) { ((i == I ? (void)f(std::get<I>(fields)) : (void)0), ...); }
        (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
    }

    template <class Tuple>
    bool read_field(Tuple& fields, std::size_t i) {
        bool ok = false;
        with_field(fields, i, [&](auto& field) { ok = r_.read(field); });
        return ok;
    }

    // A missing field `i` reads as absent when it is optional; false when it
    // is required.
    template <class Tuple>
    static bool reset_optional(Tuple& fields, std::size_t i) {
        bool optional = false;
        with_field(fields, i, [&](auto& field) { optional = reset_if_optional(field); });
        return optional;
    }
    template <class T>
    static bool reset_if_optional(T&) {
        return false;
    }
    template <class T>
    static bool reset_if_optional(std::optional<T>& field) {
        field.reset();
        return true;
    }

    json::Reader r_;
};

}  // namespace

namespace detail {

bool read_entry(std::string_view line, AuditEntry& entry, std::string& error) {
    EntryReader reader(line);
    if (!reader.entry(entry)) {
        error = reader.error();
        return false;
    }
    return true;
}

}  // namespace detail

Result<AuditEntry> parse_audit_entry(std::string_view line) {
    AuditEntry entry;
    std::string error;
    if (!detail::read_entry(line, entry, error)) return fail(Error::invalid_data(error));
    return entry;
}

}  // namespace mwb::audit
