#include "audit_log/audit_entry.hpp"

#include "audit_log/event_fields.hpp"
#include "common/json_writer.hpp"

namespace mwb::audit {
namespace {

using detail::EventShape;

// The audit records on the common JSON writer.
class Writer : public json::Writer {
public:
    using json::Writer::value;
    using json::Writer::Writer;

    void value(const AuditEvent& ev) {
        std::visit(
            [&](const auto& e) {
                using Shape = EventShape<std::remove_cvref_t<decltype(e)>>;
                static_assert(detail::shape_matches<std::remove_cvref_t<decltype(e)>>);
                begin_object();
                member("kind", Shape::kind);
                auto fields = Shape::fields(e);
                [&]<std::size_t... I>(std::index_sequence<I...>) {
                    (member(Shape::names[I], std::get<I>(fields)), ...);
                }
                (std::make_index_sequence<Shape::names.size()>{});
                end_object();
            },
            ev.value());
    }

    // The members shared by the hash input and the entry, in their order.
    void chain_head(std::uint64_t sequence, std::int64_t timestamp, const AuditEvent& ev, std::string_view prev) {
        member("sequence", sequence);
        member("timestamp_unix_ms", timestamp);
        key("event");
        value(ev);
        member("prev_hash", prev);
    }
};

Error not_utf8() { return Error::invalid_data("audit text is not valid UTF-8"); }

// The entry object; `head_end` gets the length of what precedes `hash`.
bool write_entry_to(std::string& out, const AuditEntry& e, bool pretty, int depth, std::size_t& head_end) {
    Writer w(out, pretty, depth);
    w.begin_object();
    w.chain_head(e.sequence, e.timestamp_unix_ms, e.event, e.prev_hash);
    head_end = out.size();
    w.member("hash", e.hash);
    w.member("signature", e.signature);
    w.end_object();
    return w.ok();
}

Result<std::string> write_entry(const AuditEntry& e, bool pretty, int depth) {
    std::string out;
    out.reserve(512);
    std::size_t head_end = 0;
    if (!write_entry_to(out, e, pretty, depth, head_end)) return fail(not_utf8());
    return out;
}

}  // namespace

std::string_view AuditEvent::kind() const {
    return std::visit([](const auto& e) { return EventShape<std::remove_cvref_t<decltype(e)>>::kind; }, value_);
}

Result<std::string> AuditEvent::serialize_compact() const {
    std::string out;
    Writer w(out, false, 0);
    w.value(*this);
    if (!w.ok()) return fail(not_utf8());
    return out;
}

Result<std::string> AuditEvent::serialize_pretty(int depth) const {
    std::string out;
    Writer w(out, true, depth);
    w.value(*this);
    if (!w.ok()) return fail(not_utf8());
    return out;
}

Result<std::string> AuditEntry::serialize_compact() const { return write_entry(*this, false, 0); }

Result<std::string> AuditEntry::serialize_pretty(int depth) const { return write_entry(*this, true, depth); }

namespace detail {

bool write_hash_input(std::string& out, std::uint64_t sequence, std::int64_t timestamp_unix_ms, const AuditEvent& event,
                      std::string_view prev_hash) {
    Writer w(out, false, 0);
    w.begin_object();
    w.chain_head(sequence, timestamp_unix_ms, event, prev_hash);
    w.end_object();
    return w.ok();
}

bool write_entry_line(std::string& out, const AuditEntry& entry, std::size_t& head_end) {
    return write_entry_to(out, entry, false, 0, head_end);
}

}  // namespace detail

Result<std::string> audit_hash_input(std::uint64_t sequence, std::int64_t timestamp_unix_ms, const AuditEvent& event,
                                     std::string_view prev_hash) {
    std::string out;
    out.reserve(384);
    if (!detail::write_hash_input(out, sequence, timestamp_unix_ms, event, prev_hash)) return fail(not_utf8());
    return out;
}

}  // namespace mwb::audit
