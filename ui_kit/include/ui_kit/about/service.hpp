#pragma once
// The maker's web service as this build knows it: its host and the release
// public key that signs downloaded program files. Both are build settings
// (MWB_SERVICE_HOST, MWB_RELEASE_PUBLIC_KEY); by default the host lies under
// the reserved ".example" domain and there is no release key, so no build
// talks to a real service or installs anything unless configured to.

#include <optional>
#include <string>
#include <string_view>

#include "ui_kit/about/machine.hpp"

namespace mwb::ui_kit::about {

struct ServiceConfig {
    std::string host;
    std::optional<ReleaseKey> release_key;
};

// The values this build was configured with.
ServiceConfig build_service_config();

// 64 hexadecimal digits as a key; none for anything else.
std::optional<ReleaseKey> parse_release_key(std::string_view hex);

// "https://" + host + `path_template` with its one "{}" replaced by the
// product id.
std::string service_url(const ServiceConfig& config, std::string_view path_template, std::string_view product_id);

inline constexpr std::string_view version_path = "/pages/version/{}.txt";
inline constexpr std::string_view download_path = "/downloads/{}.exe";
inline constexpr std::string_view downloads_page_path = "/pages/tools.html";
inline constexpr std::string_view feature_request_path = "/api/feature-request.php";

// "{product id}/{version}".
std::string user_agent(std::string_view product_id, std::string_view version);

// The arguments every curl call starts with: no user configuration file, and
// https only, also across redirects.
inline constexpr std::string_view curl_safety_args[] = {"-q", "--proto", "=https", "--proto-redir", "=https"};

// The examiner's request to open an address, through the machine's desktop
// shell only, so that the browser runs as the signed-in user. Nothing else
// opens it when that fails (the shell is not Explorer, has restarted, or
// belongs to another user): this process would start the browser elevated.
// Whether it was opened; if not, the caller shows the address to copy.
bool open_in_browser(Machine& machine, std::string_view url);

}  // namespace mwb::ui_kit::about
