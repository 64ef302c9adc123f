// A stand-in for the Apple frameworks the overlay helper loads at run time: the window-server
// and cursor calls of CoreGraphics and the few CoreFoundation calls they need. Each call is
// appended as one line to the file named by TANDREL_STANDIN_LOG, so a test sees what the
// helper asked of the window server.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void record(const std::string& line) {
    const char* path = std::getenv("TANDREL_STANDIN_LOG");
    if (!path) return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

struct Boolean {
    bool value;
};
const Boolean true_value{true};

constexpr int CONNECTION = 7;
constexpr unsigned MAIN_DISPLAY = 1;

}  // namespace

extern "C" {

// CoreFoundation: a string is a heap copy of its text.
const void* CFStringCreateWithCString(const void*, const char* text, unsigned encoding) {
    record("CFStringCreateWithCString " + std::string(text) + " " + std::to_string(encoding));
    return new std::string(text);
}

void CFRelease(const void* object) {
    const auto* text = static_cast<const std::string*>(object);
    record("CFRelease " + *text);
    delete text;
}

__attribute__((visibility("default"))) extern const void* const kCFBooleanTrue;
const void* const kCFBooleanTrue = &true_value;

// CoreGraphics: the window server.
int CGSMainConnectionID() {
    return CONNECTION;
}

int CGSSetConnectionProperty(int connection, int target, const void* key, const void* value) {
    const bool is_true = value == &true_value;
    record("CGSSetConnectionProperty " + std::to_string(connection) + " " + std::to_string(target) +
           " " + *static_cast<const std::string*>(key) + " " + (is_true ? "true" : "other"));
    return 0;
}

int CGShieldingWindowLevel() {
    return 2147483628;
}

unsigned CGMainDisplayID() {
    return MAIN_DISPLAY;
}

int CGDisplayHideCursor(unsigned display) {
    record("CGDisplayHideCursor " + std::to_string(display));
    return 0;
}

int CGDisplayShowCursor(unsigned display) {
    record("CGDisplayShowCursor " + std::to_string(display));
    return 0;
}

}  // extern "C"
