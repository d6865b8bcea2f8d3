#pragma once
// The forensic posture window: a floating, read-only statement of what the
// system guarantees for evidence work and what it does not. It shows while
// the application's flag is set; its Close button and its title bar's close
// control clear the flag (Escape is the frame update's).

#include <string_view>

#include "ui_kit/theme.hpp"
#include "views/forensic_posture.hpp"

namespace mwb::app::views {

// The floating window with its frame and content, while `forensic_open` is
// set; `facts` say what this build and run can do. `key_fingerprint`: the
// audit signing key's fingerprint (SHA-256 of the public key, grouped hex),
// empty while the audit log is unavailable.
void show_forensic_window(const ui_kit::Palette& palette, const PostureFacts& facts, bool& forensic_open,
                          std::string_view key_fingerprint = {});

// The window's body: the scrolled posture text over the Close row.
void forensic_window_content(const ui_kit::Palette& palette, const PostureFacts& facts, bool& forensic_open,
                             std::string_view key_fingerprint = {});
void forensic_posture_text(const ui_kit::Palette& palette, const PostureFacts& facts,
                           std::string_view key_fingerprint = {});
void posture_bullet_item(const ui_kit::Palette& palette, std::string_view title, std::string_view body);
void forensic_close_button(const ui_kit::Palette& palette, bool& forensic_open);

}  // namespace mwb::app::views
