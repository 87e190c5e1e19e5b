// System DLLs bound at run time, from System32 alone. The import table names
// only KnownDLLs, which Windows never takes from the launcher's folder; any
// other DLL imported at load time would be looked for there first, where a
// download may have left one of the same name.
#pragma once

#include <windows.h>

namespace halvek::platform::windows {

// The DLL from the system folder, never from the launcher's own; null when
// it is not there.
inline HMODULE loadSystemLibrary(const wchar_t* name) {
  return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Puts the procedure's address in slot; false when the DLL or the procedure is missing.
template <class Procedure>
bool bindProcedure(Procedure& slot, HMODULE module, const char* name) {
  FARPROC address = module != nullptr ? ::GetProcAddress(module, name) : nullptr;
  if (address == nullptr) return false;
  slot = reinterpret_cast<Procedure>(reinterpret_cast<void*>(address));
  return true;
}

}  // namespace halvek::platform::windows
