// mdbtool make-host and make-update: their command-line options.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace tarnlow::mdbtool {

// Runs `command` ("make-host" or "make-update") for `path` with `options`
// (name and value pairs, in order). Fails with kErrorInvalidArgument on an
// unknown or malformed option.
Status RunGenerator(const std::string& command, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& options,
                    const std::string& password);

}  // namespace tarnlow::mdbtool
