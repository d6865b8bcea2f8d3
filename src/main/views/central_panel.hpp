#pragma once
// The central panel: a scroll area with the cards of the current view, drawn
// by the view table (central_panel.cpp), one entry per ViewId.
//
// Each view lives in a file of its own with its model and its clicks; the
// central model holds the current view's model, the central clicks what any
// view reports. A new view adds its model and clicks here and its entry to
// the table.

#include <string_view>

#include "app/view_id.hpp"
#include "ui_kit/theme.hpp"
#include "views/devices_view.hpp"
#include "views/hid_guard_view.hpp"
#include "views/history_view.hpp"
#include "views/topology_view.hpp"
#include "views/report_view.hpp"

namespace mwb::app::views {

struct CentralModel {
    ViewId view = ViewId::Devices;
    // The model of the current view; the others stay empty.
    DevicesViewModel devices;
    TopologyViewModel topology;
    HistoryViewModel history;
    HidGuardViewModel hid_guard;
    ReportViewModel report;
};

struct CentralClicks {
    DevicesViewClicks devices;
    TopologyViewClicks topology;
    HistoryViewClicks history;
    HidGuardViewClicks hid_guard;
    ReportViewClicks report;
};

// The view's title, as its placeholder card shows it.
std::string_view view_title(ViewId view);

CentralClicks central_panel(const ui_kit::Palette& palette, const CentralModel& model);

}  // namespace mwb::app::views
