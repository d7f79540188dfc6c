// The object model: run-time classes, the message maps of command targets
// and the command routing through them, command-UI updates, and CString.
// Nothing here touches a native window.
#include <cstdio>

#include "afxwin.h"

// Gives objects their run-time class chain and sends command messages to handlers. FindEntry walks
// the message maps from an object's own class to its bases, OnCmdMsg calls the entry it finds, and
// DoUpdate uses OnCmdMsg twice: to run an update handler, then to probe for a command handler. The
// chains of classes and of maps both end at a null base.
const CRuntimeClass CObject::classCObject = {"CObject", nullptr, nullptr};
const CRuntimeClass *CObject::GetRuntimeClass() const { return &classCObject; }

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass *base) const {
  for (const CRuntimeClass *c = this; c; c = c->m_pBaseClass)
    if (c == base) return TRUE;
  return FALSE;
}

void CString::Format(LPCTSTR format, ...) {
  va_list args, copy;
  va_start(args, format);
  // The measuring pass uses up its argument list, so it gets a copy.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) n = 0;
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  va_end(args);
  out.resize(static_cast<size_t>(n));
  // Replaced last, so arguments may point into this string's old text.
  s_ = std::move(out);
}

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP *CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}
const AFX_MSGMAP *CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// The first match wins, so a derived entry hides a base one; ids 100 to 103 match 102.
const AFX_MSGMAP_ENTRY *CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const {
  for (const AFX_MSGMAP *map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
    for (const AFX_MSGMAP_ENTRY *e = map->lpEntries; e->pfn; ++e)
      if (e->nMessage == message && e->nCode == code && id >= e->nID && id <= e->nLastID) return e;
  return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) {
  const AFX_MSGMAP_ENTRY *e = FindEntry(WM_COMMAND, static_cast<UINT>(nCode), nID);
  if (!e) return FALSE;
  // A non-null pHandlerInfo only asks whether an entry exists; nothing is called.
  if (pHandlerInfo) return TRUE;
  LRESULT result = 0;
  AFX_MSGCALL call{WM_COMMAND, MAKEWPARAM(nID, nCode), 0, &result, nID, static_cast<UINT>(nCode), pExtra};
  return e->pfn(this, call);
}

void CCmdUI::Enable(BOOL) { m_bEnableChanged = TRUE; }
void CCmdUI::SetCheck(int) {}
void CCmdUI::SetText(LPCTSTR) {}

BOOL CCmdUI::DoUpdate(CCmdTarget *target, BOOL disableIfNoHandler) {
  // Cleared first, since an earlier update may have set it.
  m_bEnableChanged = FALSE;
  BOOL handled = target->OnCmdMsg(m_nID, static_cast<int>(CN_UPDATE_COMMAND_UI), this, nullptr);
  if (!handled && disableIfNoHandler && !m_bEnableChanged) {
    // An item is usable when something would handle its command.
    int dummy = 0;
    Enable(target->OnCmdMsg(m_nID, CN_COMMAND, nullptr, &dummy));
  }
  return handled;
}
