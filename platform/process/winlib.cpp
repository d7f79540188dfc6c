// Libraries by name over dlopen: the mapping of a Windows library name to
// the project's shared object, the library search path and the four calls;
// a library that asks for them gets the layer's services as it is loaded.
// A module handle is the loader's own handle; nothing is cached, so a
// library is loaded and unloaded exactly as its callers ask.

#include "winlib.h"

#include "winerr.h"
#include "winproc.h"
#include "winsync.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// "ploxstub.dll" -> "libploxstub.so"; other names are kept as they are.
std::string hostLibraryName(std::string name) {
  constexpr size_t kDll = 4;
  if (name.size() <= kDll || strcasecmp(name.c_str() + name.size() - kDll, ".dll") != 0) return name;
  name.resize(name.size() - kDll);
  for (char &ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return "lib" + name + ".so";
}

// The host path of a library name on the search path, or "".
std::string findLibrary(const std::string &name) {
  const std::string file = hostLibraryName(name);
  for (const std::string &folder : platLibrarySearchFolders()) {
    const std::string path = folder + "/" + file;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return std::string();
}

} // namespace

std::vector<std::string> platLibrarySearchFolders() {
  std::vector<std::string> folders;
  if (const char *list = std::getenv("VLDPLAT_LIBPATH")) {
    const std::string text = list;
    size_t start = 0;
    while (start <= text.size()) {
      const size_t colon = text.find(':', start);
      const size_t end = colon == std::string::npos ? text.size() : colon;
      if (end > start) folders.push_back(text.substr(start, end - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  if (std::string self = platProgramDirectory(); !self.empty()) folders.push_back(self);
  return folders;
}

DWORD SearchPathA(LPCSTR path, LPCSTR fileName, LPCSTR extension, DWORD bufferLength, LPSTR buffer,
                  LPSTR *filePart) {
  if (path != nullptr || fileName == nullptr || *fileName == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name = fileName;
  if (extension && name.find('.') == std::string::npos) name += extension;
  const std::string found = findLibrary(name);
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (buffer == nullptr || found.size() + 1 > bufferLength) return static_cast<DWORD>(found.size() + 1);
  std::memcpy(buffer, found.c_str(), found.size() + 1);
  if (filePart) *filePart = buffer + found.rfind('/') + 1;
  return static_cast<DWORD>(found.size());
}

HMODULE LoadLibraryA(LPCSTR name) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const std::string path = std::strchr(name, '/') ? std::string(name) : findLibrary(name);
  void *module = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  static const PlatLibraryServices services{sizeof(PlatLibraryServices), SetEvent};
  if (auto attach = reinterpret_cast<PlatLibraryAttachFn>(dlsym(module, "platLibraryAttach"))) attach(&services);
  return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  void *address = module && name ? dlsym(module, name) : nullptr;
  if (address == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
