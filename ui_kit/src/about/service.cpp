/*
 * Holds the service settings fixed at build time, namely the host and an optional release key. It
 * also builds the URLs and the user-agent text that requests to that host carry.
 */
#include "ui_kit/about/service.hpp"

#include "base/hex.hpp"

#ifndef MWB_SERVICE_HOST
#error "MWB_SERVICE_HOST must name the maker's web service host"
#endif
#ifndef MWB_RELEASE_PUBLIC_KEY
#define MWB_RELEASE_PUBLIC_KEY ""
#endif

namespace mwb::ui_kit::about {

std::optional<ReleaseKey> parse_release_key(std::string_view hex) {
    // Decodes into a 32-byte array and accepts hex digits of either case; an empty optional means
    // there is no usable key.
    return hex::decode_array<32>(hex, hex::Digits::AnyCase);
}

ServiceConfig build_service_config() { return {MWB_SERVICE_HOST, parse_release_key(MWB_RELEASE_PUBLIC_KEY)}; }

std::string service_url(const ServiceConfig& config, std::string_view path_template, std::string_view product_id) {
    std::string path(path_template);
    // Only the first "{}" is replaced: "/v/{}/latest" with "abc" gives "/v/abc/latest". A template
    // without "{}" is used unchanged.
    if (const std::size_t at = path.find("{}"); at != std::string::npos) path.replace(at, 2, product_id);
    return "https://" + config.host + path;
}

std::string user_agent(std::string_view product_id, std::string_view version) {
    return std::string(product_id) + "/" + std::string(version);
}

bool open_in_browser(Machine& machine, std::string_view url) { return machine.open_url(url).has_value(); }

}  // namespace mwb::ui_kit::about
