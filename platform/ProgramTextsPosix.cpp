// The program's texts natively: English, in every locale (ASCII, which
// every character set carries as it is).
#include "platform/ProgramTexts.h"

namespace platform {
namespace detail {

bool JapaneseProgramText(const std::string& /*japanese*/, std::string& /*text*/) { return false; }

}  // namespace detail
}  // namespace platform
