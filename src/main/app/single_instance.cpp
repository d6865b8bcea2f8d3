#include "app/single_instance.hpp"

#include "app/app.hpp"

namespace mwb::app {

std::string second_instance_text(std::string_view data_folder) {
    return "Another " + std::string(product_name) + " is already running on the data folder " +
           std::string(data_folder) + ". Only one may write its audit trail; this one did not start.";
}

InstanceClaim claim_data_folder(platform::InstanceLocks& locks, const records::StoreContext& ctx) {
    const platform::Path folder = records::data_folder(ctx.env);
    const std::string shown = platform::path_to_utf8(folder);
    (void)records::data_file_path(ctx, "");  // an untrusted or missing folder is reported at start
    auto lock = locks.acquire(folder);
    if (!lock) {
        return {nullptr, std::string(product_name) + " could not make sure that no other one runs on the data folder " +
                             shown + ": " + lock.error().message()};
    }
    if (!*lock) return {nullptr, second_instance_text(shown)};
    return {std::move(*lock), std::nullopt};
}

}  // namespace mwb::app
