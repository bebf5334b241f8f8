/*
 * Joins and converts relative paths for both builds, taking the separator from each build's own
 * Sep().
 */
#include "tests/support/TestTree.h"

namespace testtree {

std::string TempDir::operator/(const std::string& relative) const {
  return path_ + Sep() + Native(relative);
}

std::string Native(const std::string& relative) {
  std::string out = relative;
  for (char& c : out)
    if (c == '/') c = Sep()[0];
  return out;
}

}  // namespace testtree
