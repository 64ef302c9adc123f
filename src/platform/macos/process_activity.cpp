#include "platform/macos/process_activity.hpp"

namespace tandrel::platform::macos {
namespace {

// Objective-C message signatures, for casting objc_msgSend before calling it.
using GetObject = ObjcId (*)(ObjcClass, ObjcSel);
using BeginActivity = ObjcId (*)(ObjcId, ObjcSel, std::uint64_t, CFStringRef);
using SendObject = void (*)(ObjcId, ObjcSel, ObjcId);
using SendPlain = ObjcId (*)(ObjcId, ObjcSel);

bool has_runtime(const Frameworks& fw) {
    return fw.objc_getClass && fw.sel_registerName && fw.objc_msgSend &&
           fw.objc_autoreleasePoolPush && fw.objc_autoreleasePoolPop &&
           fw.CFStringCreateWithCString && fw.CFRelease;
}

}  // namespace

// objc_msgSend is cast to each message's own type (see quartz_events.cpp).
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
ProcessActivity::ProcessActivity(const Frameworks& frameworks, std::uint64_t options,
                                 const char* reason)
    : fw_(frameworks) {
    if (!has_runtime(fw_)) return;
    ObjcClass process_info_class = fw_.objc_getClass("NSProcessInfo");
    if (!process_info_class) return;
    void* pool = fw_.objc_autoreleasePoolPush();
    ObjcId process_info = reinterpret_cast<GetObject>(fw_.objc_msgSend)(
        process_info_class, fw_.sel_registerName("processInfo"));
    // A CFString is an NSString (toll-free bridged).
    CFStringRef text = fw_.CFStringCreateWithCString(nullptr, reason, CF_STRING_ENCODING_UTF8);
    if (process_info && text) {
        ObjcId token = reinterpret_cast<BeginActivity>(fw_.objc_msgSend)(
            process_info, fw_.sel_registerName("beginActivityWithOptions:reason:"), options, text);
        // The token comes autoreleased: keep it until the end.
        if (token)
            token_ = reinterpret_cast<SendPlain>(fw_.objc_msgSend)(token,
                                                                   fw_.sel_registerName("retain"));
    }
    if (text) fw_.CFRelease(text);
    fw_.objc_autoreleasePoolPop(pool);
}

#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
ProcessActivity::~ProcessActivity() {
    if (!token_) return;
    void* pool = fw_.objc_autoreleasePoolPush();
    ObjcId process_info = reinterpret_cast<GetObject>(fw_.objc_msgSend)(
        fw_.objc_getClass("NSProcessInfo"), fw_.sel_registerName("processInfo"));
    if (process_info) {
        reinterpret_cast<SendObject>(fw_.objc_msgSend)(
            process_info, fw_.sel_registerName("endActivity:"), token_);
    }
    reinterpret_cast<SendPlain>(fw_.objc_msgSend)(token_, fw_.sel_registerName("release"));
    fw_.objc_autoreleasePoolPop(pool);
}

}  // namespace tandrel::platform::macos
