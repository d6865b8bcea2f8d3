/*
 * Keeps the device history: the versioned JSON text of its records, the load into a map keyed by
 * DeviceKey, and the operations that change it. Every mutating operation except note_sighting
 * changes the map and then rewrites the whole file through save_history. note_sighting changes
 * memory only and leaves the save to its caller, as note_arrival does. The file lists records in
 * the map's key order, while list_history orders them by last sighting for display.
 */
#include "records/history.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace mwb::records {
namespace {

// Indexed by the Policy value, so the order must stay Ask, AutoBlock, WhitelistReadOnly,
// WhitelistReadWrite to match the enum's 0 to 3, both for policy_name and for the cast in
// read_record.
constexpr std::array<std::string_view, 4> policy_names = {"Ask", "AutoBlock", "WhitelistReadOnly",
                                                          "WhitelistReadWrite"};

constexpr std::string_view history_file = "history.json";

std::int64_t now_seconds(const platform::Clock& clock) { return static_cast<std::int64_t>(unix_seconds(clock.now())); }

// The names are in the order of read_record's switch: case i reads record_names[i], and note at
// index 8 is the default case.
constexpr std::array<std::string_view, 9> record_names{
    "key", "policy", "last_model", "last_vendor", "last_serial", "first_seen", "last_seen", "times_seen", "note"};

void write_record(json::Writer& w, const HistoryRecord& r) {
    w.begin_object();
    w.key("key");
    r.key.write_json(w);
    w.member("policy", policy_name(r.policy));
    w.member("last_model", r.last_model);
    w.member("last_vendor", r.last_vendor);
    w.member("last_serial", r.last_serial);
    w.member("first_seen", r.first_seen);
    w.member("last_seen", r.last_seen);
    w.member("times_seen", r.times_seen);
    w.member("note", r.note);
    w.end_object();
}

bool read_record(json::Reader& r, HistoryRecord& out) {
    return r.record(record_names, [&](std::size_t i) {
        switch (i) {
            case 0:
                return DeviceKey::read_json(r, out.key);
            case 1: {
                std::size_t policy = 0;
                if (!r.enumeration(policy_names, policy)) return false;
                out.policy = static_cast<Policy>(policy);
                return true;
            }
            case 2:
                return r.read(out.last_model);
            case 3:
                return r.read(out.last_vendor);
            case 4:
                return r.read(out.last_serial);
            case 5:
                return r.read(out.first_seen);
            case 6:
                return r.read(out.last_seen);
            case 7:
                return r.read(out.times_seen);
            default:
                return r.read(out.note);
        }
    });
}

}  // namespace

std::string_view policy_name(Policy p) { return policy_names.at(static_cast<std::size_t>(p)); }

// The reserve hint is 64 bytes plus 320 per record; for example, 10 records reserve 3264 bytes.
std::string history_file_text(const HistoryStore& store) {
    // About 300 bytes a record: one allocation in the usual case.
    return versioned_store_text(
        "records",
        [&](json::Writer& w) {
            w.begin_array();
            // Iterating the std::map writes the records in DeviceKey order, so the same records
            // always give the same file.
            for (const auto& [key, record] : store.records) write_record(w, record);
            w.end_array();
        },
        64 + store.records.size() * 320);
}

Result<std::vector<HistoryRecord>> parse_history_file(std::string_view text) {
    return parse_versioned_store<std::vector<HistoryRecord>>(
        text, "records", [](json::Reader& r, std::vector<HistoryRecord>& records) {
            return r.array([&](std::size_t) {
                // Each element starts from a freshly made record, so no member of the previous
                // element carries over; read_record then fills it from the file.
                HistoryRecord record = new_history_record(DeviceKey::composite(0, 0, 0), {}, {}, {}, 0);
                if (!read_record(r, record)) return false;
                records.push_back(std::move(record));
                return true;
            });
        });
}

Result<HistoryStore> load_history(const StoreContext& ctx) {
    auto loaded = load_json_store<std::vector<HistoryRecord>>(ctx, history_file, "history", "history-recovery.log",
                                                              parse_history_file);
    if (!loaded) return fail(loaded.error());
    HistoryStore store{std::move(loaded->path), {}, std::move(loaded->quarantined_to)};
    // Of several records with one key the last in the file remains.
    for (auto& r : loaded->store) store.records.insert_or_assign(r.key, std::move(r));
    return store;
}

HistoryRecord new_history_record(DeviceKey key, std::string model, std::string vendor, std::string serial,
                                 std::int64_t now_seconds) {
    return HistoryRecord{std::move(key),    Policy::Ask, std::move(model), std::move(vendor),
                         std::move(serial), now_seconds, now_seconds,      1,
                         std::string()};
}

Policy note_sighting(const platform::Clock& clock, HistoryStore& store, const DeviceKey& key, std::string_view model,
                     std::string_view vendor, std::string_view serial) {
    std::int64_t now = now_seconds(clock);
    if (auto it = store.records.find(key); it != store.records.end()) {
        HistoryRecord& r = it->second;
        r.last_seen = now;
        // A record at 4294967295 stays there instead of wrapping to 0 and looking newly seen.
        if (r.times_seen != std::numeric_limits<std::uint32_t>::max()) ++r.times_seen;
        // The last_* texts take this sighting's values even when they are empty; first_seen, the
        // policy and the note are left as they were.
        r.last_model = model;
        r.last_vendor = vendor;
        r.last_serial = serial;
        return r.policy;
    }
    // An unknown key returns Ask, so a new disk follows the Ask rule until the examiner sets a
    // policy for it.
    store.records.emplace(key,
                          new_history_record(key, std::string(model), std::string(vendor), std::string(serial), now));
    return Policy::Ask;
}

Sighting note_arrival(const StoreContext& ctx, HistoryStore& store, const DeviceKey& key, std::string_view model,
                      std::string_view vendor, std::string_view serial) {
    Sighting out;
    out.policy = note_sighting(ctx.clock, store, key, model, vendor, serial);
    // out.policy was set before the save, so a failed save fills only save_error and the policy is
    // returned either way.
    if (auto saved = save_history(ctx, store); !saved) out.save_error = saved.error();
    return out;
}

Result<void> set_policy(const StoreContext& ctx, HistoryStore& store, const DeviceKey& key, Policy policy) {
    if (auto it = store.records.find(key); it != store.records.end()) {
        it->second.policy = policy;
    } else {
        // A record created here for a key that was never sighted has empty texts, first and last
        // seen set to now, and times_seen 1 from new_history_record.
        HistoryRecord r = new_history_record(key, {}, {}, {}, now_seconds(ctx.clock));
        r.policy = policy;
        store.records.emplace(key, std::move(r));
    }
    return save_history(ctx, store);
}

Result<void> forget_device(const StoreContext& ctx, HistoryStore& store, const DeviceKey& key) {
    // Erasing a key that is not in the map leaves the map unchanged, and the file is rewritten all
    // the same.
    store.records.erase(key);
    return save_history(ctx, store);
}

std::vector<const HistoryRecord*> list_history(const HistoryStore& store) {
    std::vector<const HistoryRecord*> out;
    out.reserve(store.records.size());
    // The pointers refer into store.records and stay valid until their record is erased or the
    // store is destroyed.
    for (const auto& [key, record] : store.records) out.push_back(&record);
    // Equal times keep the map's key order.
    std::sort(out.begin(), out.end(), [](const HistoryRecord* a, const HistoryRecord* b) {
        // The sort is descending by last_seen, then ascending by key: records seen at 200 and 100
        // list the one at 200 first, and two records at 150 follow DeviceKey order.
        if (a->last_seen != b->last_seen) return a->last_seen > b->last_seen;
        return a->key < b->key;
    });
    return out;
}

Result<void> save_history(const StoreContext& ctx, const HistoryStore& store) {
    return write_atomic(ctx.files, store.path, history_file_text(store));
}

}  // namespace mwb::records
