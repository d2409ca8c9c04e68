// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>
#include <string>

namespace hushwick::fakes {

// Prints a table case by its `name`, so that test listings and failure messages carry the
// case's name instead of its raw bytes. Bring it into the namespace of the case type:
//   using fakes::PrintTo;
template <class Case>
requires requires(const Case& c) { std::string(c.name); }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace hushwick::fakes
