// The scripted body of psUiCallback that the session tests link: it answers
// password prompts from a queue, records every call (kind and notice code)
// and can answer with a chosen result.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace sesstest {

struct UiScript {
  std::deque<std::string> passwords; // answers to kinds 2 to 5, in order
  std::string contact;               // kind 5's second buffer
  int result = 0;                    // returned when no password is queued for a kind that needs one
                                     // (0: 137); for other kinds as it is
  std::vector<int> kinds;            // every kind asked, in order
  std::vector<int> notices;          // notice codes of kind 6
  std::vector<std::string> info;     // the ten texts of the last kind 8
};
UiScript &uiScript();
void uiScriptReset();

} // namespace sesstest
