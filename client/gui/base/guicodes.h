// The codes a run's windows send to the controller that owns the run: the
// progress window, its holder and the failed-objects list speak them alike
// to the backup, archive, archive-delete, restore, retrieve and system-object
// controllers, so each value has one name here. The controllers' own codes
// (open, run, close of each window) stay beside each controller: one value
// there means a different step in each controller.
#pragma once

namespace runcode {
// The progress window asks for its summary or its detail view; the work
// window's "show progress" brings the detail view back.
constexpr int kShowSummary = 3202;
constexpr int kShowProgress = 3204;
// The work window asks for an estimate of the selection.
constexpr int kEstimate = 3206;
// The finished run's progress window was closed.
constexpr int kProgressClosed = 3500;
// The progress window asks for the failed-objects list.
constexpr int kFailedList = 3501;
// The user asks to skip the object being sent or received.
constexpr int kSkip = 3502;
// The holder switched views: the statistics are shown again.
constexpr int kRefresh = 3505;
// A pane or model hands a text for the window's status bar.
constexpr int kStatusText = 3603;
// The failed-objects list was closed.
constexpr int kFailedClosed = 3900;
}  // namespace runcode
