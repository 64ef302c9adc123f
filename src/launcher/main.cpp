// The tandrel executable: this build's components for this platform, handed to the launcher.
#include "launcher/assembly.hpp"
#include "launcher/launcher.hpp"
#include "platform/program_start.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
    tandrel::platform::prepare_standard_streams();
    return tandrel::launcher::run(
        tandrel::platform::program_arguments(argc, argv),
        tandrel::launcher::assemble_components(tandrel::platform::platform_identifier()));
}
