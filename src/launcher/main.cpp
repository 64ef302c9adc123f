// The tandrel executable: wires this build's optional components into the launcher.
#include <string>
#include <vector>

#include "launcher/launcher.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    tandrel::server::OptionalComponents components;
    return tandrel::launcher::run(std::move(args), components);
}
