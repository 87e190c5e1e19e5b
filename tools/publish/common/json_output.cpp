/*
 * Converts the whole document before printing any of it, so a failed conversion leaves no partial
 * JSON behind.
 */
#include "json_output.h"

#include "cli.h"
#include "platform/console.h"

namespace halvek::publish {

int printJson(const base::OrderedValue& document, int status) {
  auto text = base::write(document);
  if (!text) return failure("--json: " + text.error().message);
  platform::writeStandardOutput(*text + "\n");
  return status;
}

}  // namespace halvek::publish
