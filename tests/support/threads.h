#pragma once
// The threads of this process, as the kernel lists them.
#include <set>
#include <string>

namespace monitor::testing {

// Their ids; a thread that ended and one made since differ.
std::set<std::string> threadIds();

}  // namespace monitor::testing
