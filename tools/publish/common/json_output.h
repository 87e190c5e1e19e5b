// The one JSON document a verb prints on standard output with --json, in
// place of its text: what a script reads. The README lists each verb's keys.
#pragma once

#include "base/json_write.h"

namespace halvek::publish {

// The document and a line end on standard output; the exit status of a
// failure when it cannot be written (a name that is not UTF-8).
int printJson(const base::OrderedValue& document, int status = 0);

}  // namespace halvek::publish
