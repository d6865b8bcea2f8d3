/*
 * Appends each repaint delay, opened URL and folder-picker title in call order, and flags a close
 * request, so a test can check what one frame asked for. Screen height and content scale are
 * fixed, and a folder pick returns whatever the test set in folder_answer.
 */
#pragma once
// A GUI host for tests of the frame: it keeps what the frame asked of it.

#include <chrono>
#include <string>
#include <vector>

#include "ui_kit/host.hpp"

namespace mwb::frame::test {

class FakeHost final : public ui_kit::Host {
public:
    void request_repaint_after(std::chrono::milliseconds delay) override { repaints.push_back(delay); }
    ui_kit::RepaintHandle repaint_handle() override { return {}; }
    // Always reports success, so the frame never takes its failure path here.
    std::expected<void, std::string> open_url(std::string_view url) override {
        opened.emplace_back(url);
        return {};
    }
    float screen_height() const override { return 740.0f; }
    float content_scale() const override { return 1.0f; }
    void request_close() override { close_requested = true; }
    ui_kit::FolderPick pick_folder(std::string_view title) override {
        picker_titles.emplace_back(title);
        return folder_answer;
    }

    std::vector<std::chrono::milliseconds> repaints;
    std::vector<std::string> opened;
    bool close_requested = false;
    std::vector<std::string> picker_titles;
    // Starts as an empty optional; set it before the frame opens the picker.
    ui_kit::FolderPick folder_answer = std::optional<std::string>{};
};

}  // namespace mwb::frame::test
