#include "platform/macos_tools.hpp"

#include <mutex>

namespace tandrel::platform {
namespace {

std::mutex folder_lock;
std::optional<std::string> test_folder;  // guarded by folder_lock

struct Location {
    const char* folder;
    const char* name;
};

Location location(MacosTool tool) {
    switch (tool) {
        case MacosTool::osascript:
            return {"/usr/bin", "osascript"};
        case MacosTool::launchctl:
            return {"/bin", "launchctl"};
        case MacosTool::open:
            return {"/usr/bin", "open"};
        case MacosTool::pbcopy:
            return {"/usr/bin", "pbcopy"};
    }
    return {"/usr/bin", "false"};
}

}  // namespace

std::string macos_tool(MacosTool tool) {
    const Location where = location(tool);
    std::lock_guard<std::mutex> hold(folder_lock);
    return (test_folder ? *test_folder : std::string(where.folder)) + "/" + where.name;
}

MacosToolFolderForTests::MacosToolFolderForTests(const std::string& folder) {
    std::lock_guard<std::mutex> hold(folder_lock);
    previous_ = test_folder;
    test_folder = folder;
}

MacosToolFolderForTests::~MacosToolFolderForTests() {
    std::lock_guard<std::mutex> hold(folder_lock);
    test_folder = previous_;
}

}  // namespace tandrel::platform
