/*
 * Serves a table of web pages to a simulated curl.exe and keeps each request it accepts, with
 * `pages_` and `requests_` shared under `mutex_`. Pages come from the scenario's "web" list
 * through load, or from put. curl parses and checks the arguments, records the request, resolves
 * the host against the table, then applies the page's forced exit, the -f status check and the
 * size limit before writing the body to stdout or a file.
 */
#include "platform/sim/web_service.hpp"

#include <charconv>

#include "common/ascii.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/scenario_reader.hpp"

namespace mwb::sim {
namespace {

// Only stderr is set: code 6 with "Could not resolve host: h" gives "curl: (6) Could not resolve
// host: h".
ProgramAnswer curl_exit(std::uint32_t code, std::string_view message) {
    ProgramAnswer a;
    a.exit_code = code;
    a.stderr_text = "curl: (" + std::to_string(code) + ") " + std::string(message) + "\n";
    return a;
}

std::string host_of(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    url.remove_prefix(scheme + 3);
    return std::string(url.substr(0, url.find('/')));
}

struct CurlOptions {
    bool fail_on_error = false;
    bool https_only = false;
    std::optional<std::uint64_t> max_filesize;
    std::optional<std::string> output;
    std::string user_agent;
    std::string method = "GET";
    bool body_from_input = false;
    std::string url;
};

// The whole text must be decimal digits; "10k", "-1", "" and values wider than 64 bits give
// nullopt.
std::optional<std::uint64_t> number(std::string_view s) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The options, or the text of an option curl would refuse.
std::optional<CurlOptions> parse(const std::vector<std::string>& args, std::string& refused) {
    CurlOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the next argument by advancing i, so an option's value is never read as an
        // option or URL.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "--proto" || a == "--proto-redir") {
            auto v = value();
            if (!v) return refused = a, std::nullopt;
            if (*v == "=https") o.https_only = true;
        } else if (a == "--max-time" || a == "-H") {
            if (!value()) return refused = a, std::nullopt;
        } else if (a == "--max-filesize") {
            auto v = value();
            if (!v || !number(*v)) return refused = a, std::nullopt;
            o.max_filesize = number(*v);
        } else if (a == "-A") {
            auto v = value();
            if (!v) return refused = a, std::nullopt;
            o.user_agent = *v;
        } else if (a == "-o") {
            auto v = value();
            if (!v) return refused = a, std::nullopt;
            o.output = *v;
        } else if (a == "-X") {
            auto v = value();
            if (!v) return refused = a, std::nullopt;
            o.method = *v;
        } else if (a == "--data-binary") {
            auto v = value();
            // Only "@-" is accepted; it sets POST, which a later -X still overrides.
            if (!v || *v != "@-") return refused = a, std::nullopt;
            o.body_from_input = true;
            o.method = "POST";
        } else if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
            for (char c : a.substr(1)) {
                if (c == 'f') {
                    o.fail_on_error = true;
                } else if (c != 'q' && c != 's' && c != 'S' && c != 'L') {
                    return refused = a, std::nullopt;
                }
            }
        } else if (a.rfind("--", 0) == 0 || !o.url.empty()) {
            return refused = a, std::nullopt;
        } else {
            o.url = a;
        }
    }
    return o;
}

}  // namespace

void WebService::put(std::string url, WebPage page) {
    std::lock_guard lock(mutex_);
    pages_[std::move(url)] = std::move(page);
}

std::vector<WebRequest> WebService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

Result<void> WebService::load(const json::Value& section) {
    if (!section.is_array()) return fail(scenario::error("web", "expected a list of pages"));
    for (std::size_t i = 0; i < section.size(); ++i) {
        scenario::Members e(section[i], "web[" + std::to_string(i) + "]", {"url", "status", "body", "curl_exit"});
        std::string url = e.required_string("url");
        WebPage page;
        page.status = e.u32("status", 200);
        page.body = e.string("body");
        if (e.has("curl_exit")) page.curl_exit = e.u32("curl_exit");
        // The first bad page stops the load, leaving earlier pages in the table; a repeated url
        // replaces its earlier page.
        if (e.error) return fail(*e.error);
        put(std::move(url), std::move(page));
    }
    return {};
}

void WebService::install(Programs& programs) {
    programs.add_input_responder("curl.exe", [this](const platform::ChildCommand& command, std::string_view input) {
        return curl(command, input);
    });
    // cmd.exe runs a script the way the self-update starts its installer.
    programs.add_responder("cmd.exe", [](const platform::ChildCommand& command) -> std::optional<ProgramAnswer> {
        // Any other cmd.exe command is left unanswered by this responder.
        if (command.raw_args && command.raw_args->starts_with("/d /v:off /s /c \"\"")) return ProgramAnswer{};
        return std::nullopt;
    });
}

ProgramAnswer WebService::curl(const platform::ChildCommand& command, std::string_view input) {
    std::string refused;
    const std::optional<CurlOptions> o = parse(command.args, refused);
    if (!o) return curl_exit(2, "option " + refused + ": is unknown");
    if (o->url.empty()) return curl_exit(2, "no URL specified");
    if (o->https_only && ascii_lower(o->url).rfind("https://", 0) != 0) {
        return curl_exit(1, "Protocol not supported or disabled in libcurl");
    }
    std::optional<WebPage> page;
    {
        std::lock_guard lock(mutex_);
        // A request is recorded even when its host turns out unknown; its body is kept only with
        // --data-binary @-.
        requests_.push_back(
            {o->method, o->url, o->user_agent, o->body_from_input ? std::string(input) : std::string()});
        const std::string host = host_of(o->url);
        bool known_host = false;
        // A host is known when any page has it, so an unlisted path on a known host gets a 404
        // page with body "Not Found".
        for (const auto& [url, p] : pages_) {
            if (host_of(url) == host) known_host = true;
        }
        if (!known_host) return curl_exit(6, "Could not resolve host: " + host);
        auto it = pages_.find(o->url);
        page = it == pages_.end() ? WebPage{404, "Not Found", std::nullopt} : it->second;
    }
    if (page->curl_exit) return curl_exit(*page->curl_exit, "Operation timed out");
    if (page->status >= 400 && o->fail_on_error) {
        return curl_exit(22, "The requested URL returned error: " + std::to_string(page->status));
    }
    // A body exactly at the limit passes.
    if (o->max_filesize && page->body.size() > *o->max_filesize) {
        return curl_exit(63, "Maximum file size exceeded");
    }
    ProgramAnswer answer;
    if (o->output) {
        auto file = machine_.files().open(platform::path_from_utf8(*o->output), platform::OpenMode::WriteTruncate);
        if (!file || !platform::write_all(**file, page->body)) return curl_exit(23, "Failure writing output");
    } else {
        answer.stdout_text = page->body;
    }
    return answer;
}

}  // namespace mwb::sim
