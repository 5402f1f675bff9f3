// A parameterised case's name, from its parameter's `name` text: its letters
// and digits only, which is all a test name may hold.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace zortest {

template <class Param>
std::string caseNameOf(const ::testing::TestParamInfo<Param>& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

}  // namespace zortest
