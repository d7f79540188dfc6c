// Helpers of the restore tests.

#include "restore_support.h"

namespace restoretest {

namespace {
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
  p->asked.push_back(ReplaceAsked{name, localPath, localDate, localSize, serverPath, serverDate, serverSize, variant});
  if (p->answers.empty()) return 101;
  const int a = p->answers.front();
  p->answers.erase(p->answers.begin());
  return a;
}

}  // namespace restoretest
