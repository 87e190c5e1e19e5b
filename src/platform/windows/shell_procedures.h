// The five COM and shell procedures that only the desktop shortcut needs. They
// are bound on first use, not at start, so a run that writes no shortcut never
// loads ole32.dll or shell32.dll. A procedure that cannot be bound is fatal.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

namespace halvek::platform::windows {

struct ShellProcedures {
  HRESULT(WINAPI* coInitializeEx)(LPVOID, DWORD);
  void(WINAPI* coUninitialize)();
  HRESULT(WINAPI* coCreateInstance)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
  void(WINAPI* coTaskMemFree)(LPVOID);
  HRESULT(WINAPI* shGetKnownFolderPath)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
};

// Binds all five once, under a lock of its own; later calls return the same table.
const ShellProcedures& shellProcedures();

}  // namespace halvek::platform::windows
