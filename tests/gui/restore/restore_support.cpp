// Helpers of the restore tests.

#include "restore_support.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace restoretest {

namespace {
// The prompt callback gets no context argument, so the static answer function finds its instance
// here. Keep one prompt alive at a time: either destructor clears both pointer and callback.
ScriptedReplacePrompt *g_current = nullptr;
}

ScriptedReplacePrompt::ScriptedReplacePrompt(std::vector<int> a) : answers(std::move(a)) {
  g_current = this;
  guiSetReplacePrompt(answer);
}

ScriptedReplacePrompt::~ScriptedReplacePrompt() {
  guiSetReplacePrompt(nullptr);
  g_current = nullptr;
}

int ScriptedReplacePrompt::answer(const char *name, const char *localPath, const char *localDate,
                                  const char *localSize, const char *serverPath, const char *serverDate,
                                  const char *serverSize, int variant) {
  ScriptedReplacePrompt *p = g_current;
  // Recorded before an answer is picked, so questions that get the fallback 101 are listed too.
  p->asked.push_back(ReplaceAsked{name, localPath, localDate, localSize, serverPath, serverDate, serverSize, variant});
  if (p->answers.empty()) return 101;
  // Answers are used up from the front: with {5, 7} the questions get 5, 7, then 101.
  const int a = p->answers.front();
  p->answers.erase(p->answers.begin());
  return a;
}

namespace {

std::map<std::string, std::string> listing(const std::string &root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // With the error code, a root that cannot be opened gives an empty map instead of an exception.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = std::filesystem::relative(it->path(), root).string();
    if (it->is_directory()) {
      // The slash keeps a folder "docs/" apart from a file "docs", and lets empty folders count.
      out[rel + "/"] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream data;
      data << in.rdbuf();
      out[rel] = data.str();
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> treeDifferences(const std::string &a, const std::string &b) {
  const auto left = listing(a), right = listing(b);
  std::vector<std::string> diff;
  for (const auto &[name, data] : left) {
    auto it = right.find(name);
    if (it == right.end()) diff.push_back("only in the source: " + name);
    else if (it->second != data) diff.push_back("content differs: " + name);
  }
  // Only names missing on the left are left to report; changed contents were found in the first
  // pass.
  for (const auto &[name, data] : right)
    if (!left.count(name)) diff.push_back("only in the copy: " + name);
  return diff;
}

}  // namespace restoretest
