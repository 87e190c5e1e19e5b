// The verbs of halvek-publish, each given its own arguments (after the verb)
// as UTF-8 and returning the exit status.
#pragma once

#include <string_view>

#include "common/cli.h"

namespace halvek::publish {

int clientMain(const Arguments& arguments);
int launcherMain(const Arguments& arguments);
int checkMain(const Arguments& arguments);
int diffMain(const Arguments& arguments);
int pruneMain(const Arguments& arguments);
int rollbackMain(const Arguments& arguments);
int pushMain(const Arguments& arguments);
// Native only: the Windows build answers that they are not in it.
int keygenMain(const Arguments& arguments);
int releaseMain(const Arguments& arguments);

}  // namespace halvek::publish
