/*
 * Builds the table of COM and shell procedures on the first request and returns the same table
 * afterwards. A slot that cannot be filled ends the process, so a caller that gets the table back
 * need not test its pointers.
 */
#include "platform/windows/shell_procedures.h"

#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/windows/system_library.h"

namespace halvek::platform::windows {
namespace {

[[noreturn]] void missing(const char* library, const char* procedure) {
  writeStandardError(std::string("не удалось загрузить ") + procedure + " из " + library + "\n");
  exitProcess(2);
}

template <class Procedure>
void bind(Procedure& slot, HMODULE module, const char* library, const char* name) {
  if (!bindProcedure(slot, module, name)) missing(library, name);
}

ShellProcedures bindAll() {
  // A DLL that fails to load gives a null module, which is not tested here: the first bind from it
  // fails and names both the DLL and the procedure.
  HMODULE ole32 = loadSystemLibrary(L"ole32.dll");
  HMODULE shell32 = loadSystemLibrary(L"shell32.dll");
  ShellProcedures p{};
  bind(p.coInitializeEx, ole32, "ole32.dll", "CoInitializeEx");
  bind(p.coUninitialize, ole32, "ole32.dll", "CoUninitialize");
  bind(p.coCreateInstance, ole32, "ole32.dll", "CoCreateInstance");
  bind(p.coTaskMemFree, ole32, "ole32.dll", "CoTaskMemFree");
  bind(p.shGetKnownFolderPath, shell32, "shell32.dll", "SHGetKnownFolderPath");
  return p;
}

}  // namespace

const ShellProcedures& shellProcedures() {
  static std::once_flag once;
  static ShellProcedures bound{};
  std::call_once(once, [] { bound = bindAll(); });
  return bound;
}

}  // namespace halvek::platform::windows
