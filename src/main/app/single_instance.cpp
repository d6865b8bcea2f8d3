#include "app/single_instance.hpp"

#include <thread>

#include "app/app.hpp"
#include "audit_log/signing_key.hpp"

namespace mwb::app {

std::string second_instance_text(std::string_view data_folder) {
    return "Another " + std::string(product_name) + " is already running on the data folder " +
           std::string(data_folder) + ". Only one may write its audit trail; this one did not start.";
}

void sleep_for_lock(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

InstanceClaim claim_data_folder(platform::InstanceLocks& locks, const records::StoreContext& ctx,
                                platform::Processes* children, const LockPause& pause) {
    auto made = records::open_data_folder(ctx);
    if (!made) {
        // A data folder that is refused holds no audit trail of this run (the
        // stores and the log report why), so there is no trail to guard; and a
        // lock in a folder someone else controls could be held by them.
        return {nullptr, std::nullopt, {}, std::nullopt};
    }
    const std::string shown = platform::path_to_utf8(made->path);
    const std::uint64_t now_ms = unix_millis(ctx.clock.now());
    // A store, log or key that another user owns (left by a start cut
    // short) is set aside, so its store starts afresh instead of being
    // refused at every start; before the lock, which is such a file too.
    std::vector<platform::TakenBack> found_inside = platform::set_aside_foreign_entries(
        ctx.entries, made->path, {audit::signing_key_folder_name, records::data_temp_folder_name}, now_ms);
    made->taken_back.insert(made->taken_back.end(), found_inside.begin(), found_inside.end());
    auto lock = locks.acquire(made->path);
    for (int retry = 0; retry < lock_retry_count && lock && !*lock; ++retry) {
        pause(lock_retry_interval);
        lock = locks.acquire(made->path);
    }
    if (!lock) {
        return {nullptr,
                std::string(product_name) + " could not make sure that no other one runs on the data folder " + shown +
                    ": " + lock.error().message(),
                std::move(made->taken_back), std::nullopt};
    }
    if (!*lock) return {nullptr, second_instance_text(shown), std::move(made->taken_back), std::nullopt};
    InstanceClaim claim{std::move(*lock), std::nullopt, std::move(made->taken_back), std::nullopt};
    // Its folders too, so that what is taken back there is audited with the
    // rest; the log and the stores refuse what cannot be made.
    for (std::string_view name : {audit::signing_key_folder_name, records::data_temp_folder_name}) {
        auto sub = records::data_subfolder(ctx, name);
        if (!sub) continue;
        claim.taken_back.insert(claim.taken_back.end(), sub->taken_back.begin(), sub->taken_back.end());
        auto aside = platform::set_aside_foreign_entries(ctx.entries, sub->path, {}, now_ms);
        claim.taken_back.insert(claim.taken_back.end(), aside.begin(), aside.end());
        if (name == records::data_temp_folder_name) claim.temp_folder = std::move(sub->path);
    }
    if (claim.temp_folder && children) children->set_child_temp_folder(platform::path_to_utf8(*claim.temp_folder));
    return claim;
}

}  // namespace mwb::app
