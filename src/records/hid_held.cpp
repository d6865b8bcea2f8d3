/*
 * Converts the set of held-device ids to the versioned JSON text and back, and loads and saves
 * that set through the shared store rules. Loading goes through load_json_store with
 * parse_hid_held_file as its parser. Saving renders the whole set with hid_held_file_text and
 * writes it atomically to the path the load recorded, so a store must come from load_hid_held
 * before it is saved.
 */
#include "records/hid_held.hpp"

#include <vector>

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace mwb::records {

std::string hid_held_file_text(const std::set<std::string>& ids) {
    return versioned_store_text("held", [&](json::Writer& w) {
        w.begin_array();
        // A std::set iterates in sorted order, so the file lists the ids sorted and the same set
        // always gives the same text.
        for (const std::string& id : ids) w.value(id);
        w.end_array();
    });
}

Result<std::set<std::string>> parse_hid_held_file(std::string_view text) {
    return parse_versioned_store<std::set<std::string>>(text, "held", [](json::Reader& r, std::set<std::string>& out) {
        std::vector<std::string> ids;
        if (!r.list(ids, [&](std::string& id) { return r.read(id); })) return false;
        // Inserting into the set drops a repeated id from the file instead of failing the read.
        out.insert(ids.begin(), ids.end());
        return true;
    });
}

Result<HidHeldStore> load_hid_held(const StoreContext& ctx) {
    auto loaded = load_json_store<std::set<std::string>>(ctx, "hid-held.json", "hid-held", "hid-held-recovery.log",
                                                         parse_hid_held_file);
    if (!loaded) return fail(loaded.error());
    return HidHeldStore{std::move(loaded->path), std::move(loaded->store), std::move(loaded->quarantined_to)};
}

Result<void> save_hid_held(const StoreContext& ctx, const HidHeldStore& store) {
    return write_atomic(ctx.files, store.path, hid_held_file_text(store.ids));
}

}  // namespace mwb::records
