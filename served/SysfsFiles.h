// Small reads of sysfs and configfs, where a missing file is an answer
// rather than an error.
#pragma once

#include <string>
#include <vector>

namespace served {

// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
// The names in a directory, hidden ones left out, in name order; empty when
// it cannot be read.
std::vector<std::string> listDirectory(const std::string& path);

} // namespace served
