// POSIX programs receive their arguments as bytes, UTF-8 by convention, and need no set-up.
#include "platform/program_start.hpp"

namespace tandrel::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepare_standard_streams() {}

}  // namespace tandrel::platform
