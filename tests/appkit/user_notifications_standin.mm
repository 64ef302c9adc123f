// A stand-in for what the tray's notifications use of macOS, for the tray host on GNUstep: the
// UserNotifications classes, looked up by name as on macOS, the classes of the block runtime
// and the block copy and release a framework applies to the handlers it keeps (written from the
// block ABI as clang documents it), and the bundle identifier of a program started from its
// bundle. TANDREL_STANDIN_NOTIFICATIONS chooses the centre's behaviour:
//   unset            no notification centre (currentNotificationCenter is nil);
//   "granted"        authorization granted 0.3 s after the request, on a thread of its own;
//   "denied"         refused the same way;
//   "error"          refused with an error;
//   "undeliverable"  granted, but every delivery fails with an error.
// As on macOS, a request added while authorization is not granted fails with an error. What
// the centre sees goes to standard output, one line each, starting "notifications: ".
#import <Foundation/Foundation.h>

#include "user_notifications_standin.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
// The runtime's block classes, found with dlsym as macOS's are (the host exports them).
__attribute__((visibility("default"))) void* _NSConcreteGlobalBlock[4];
__attribute__((visibility("default"))) void* _NSConcreteStackBlock[4];
}

namespace {

constexpr int BLOCK_HAS_COPY_DISPOSE = 1 << 25;
constexpr int BLOCK_IS_GLOBAL = 1 << 28;

struct Descriptor {
    unsigned long reserved;
    unsigned long size;
    void (*copy)(void*, void*);
    void (*dispose)(void*);
};

struct Block {
    void* isa;
    int flags;
    int reserved;
    void* invoke;
    Descriptor* descriptor;
};

int heap_class;  // the class of the copies made here

std::mutex lock;
std::map<Block*, int> references;  // heap copies and their reference counts
int busy = 0;                      // handlers not yet called and released
enum class Grant { unanswered, granted, refused } grant = Grant::unanswered;

std::string mode() {
    const char* value = std::getenv("TANDREL_STANDIN_NOTIFICATIONS");
    return value ? value : "";
}

void say(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    std::cout << "notifications: " << line << "\n" << std::flush;
}

// A global block is itself; a stack block is copied to the heap with its copy helper; a heap
// copy gains a reference.
Block* copy_block(Block* block) {
    if (block == nullptr || (block->flags & BLOCK_IS_GLOBAL)) return block;
    std::lock_guard<std::mutex> hold(lock);
    if (block->isa == &heap_class) {
        ++references.at(block);
        return block;
    }
    if (block->isa != _NSConcreteStackBlock) std::abort();
    auto* copy = static_cast<Block*>(std::malloc(block->descriptor->size));
    std::memcpy(copy, block, block->descriptor->size);
    copy->isa = &heap_class;
    if (block->flags & BLOCK_HAS_COPY_DISPOSE) block->descriptor->copy(copy, block);
    references[copy] = 1;
    return copy;
}

void release_block(Block* block) {
    if (block == nullptr || block->isa != &heap_class) return;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (--references.at(block) > 0) return;
        references.erase(block);
    }
    if (block->flags & BLOCK_HAS_COPY_DISPOSE) block->descriptor->dispose(block);
    std::free(block);
}

void begin() {
    std::lock_guard<std::mutex> hold(lock);
    ++busy;
}

void end() {
    std::lock_guard<std::mutex> hold(lock);
    --busy;
}

NSError* failure(const char* text) {
    return [NSError
        errorWithDomain:@"UNErrorDomain"
                   code:1
               userInfo:[NSDictionary dictionaryWithObject:[NSString stringWithUTF8String:text]
                                                    forKey:NSLocalizedDescriptionKey]];
}

std::string text(NSString* string) {
    return string ? std::string([string UTF8String]) : std::string("(nil)");
}

}  // namespace

bool standin_notifications_wait_idle(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (busy == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::size_t standin_heap_blocks() {
    std::lock_guard<std::mutex> hold(lock);
    return references.size();
}

@interface UNMutableNotificationContent : NSObject {
    NSString* title_;
    NSString* body_;
}
- (void)setTitle:(NSString*)title;
- (void)setBody:(NSString*)body;
- (NSString*)title;
- (NSString*)body;
@end

@implementation UNMutableNotificationContent
- (void)setTitle:(NSString*)title {
    [title_ release];
    title_ = [title copy];
}
- (void)setBody:(NSString*)body {
    [body_ release];
    body_ = [body copy];
}
- (NSString*)title {
    return title_;
}
- (NSString*)body {
    return body_;
}
- (void)dealloc {
    [title_ release];
    [body_ release];
    [super dealloc];
}
@end

@interface UNNotificationRequest : NSObject {
    UNMutableNotificationContent* content_;
}
+ (id)requestWithIdentifier:(NSString*)identifier content:(id)content trigger:(id)trigger;
- (UNMutableNotificationContent*)content;
@end

@implementation UNNotificationRequest
+ (id)requestWithIdentifier:(NSString*)identifier content:(id)content trigger:(id)trigger {
    (void)identifier;
    (void)trigger;
    UNNotificationRequest* request = [[[UNNotificationRequest alloc] init] autorelease];
    request->content_ = [content retain];
    return request;
}
- (UNMutableNotificationContent*)content {
    return content_;
}
- (void)dealloc {
    [content_ release];
    [super dealloc];
}
@end

namespace {

// One handler called later on a thread of its own, then released.
struct Call {
    Block* handler;
    std::string kind;  // "authorization" or "delivery"
    std::string what;  // the delivered title and body
};

}  // namespace

@interface TandrelStandinCall : NSObject {
  @public
    Call* call;  // owned
}
- (void)run:(id)unused;
@end

@interface UNUserNotificationCenter : NSObject
+ (id)currentNotificationCenter;
- (void)requestAuthorizationWithOptions:(NSUInteger)options completionHandler:(id)handler;
- (void)addNotificationRequest:(id)request withCompletionHandler:(id)handler;
@end

@implementation UNUserNotificationCenter
+ (id)currentNotificationCenter {
    static UNUserNotificationCenter* center = nil;
    if (mode().empty()) return nil;
    if (center == nil) center = [[UNUserNotificationCenter alloc] init];
    return center;
}

- (void)requestAuthorizationWithOptions:(NSUInteger)options completionHandler:(id)handler {
    say("authorization asked with options " + std::to_string(options));
    TandrelStandinCall* call = [[TandrelStandinCall alloc] init];
    call->call = new Call{copy_block(reinterpret_cast<Block*>(handler)), "authorization", ""};
    begin();
    [NSThread detachNewThreadSelector:@selector(run:) toTarget:call withObject:nil];
    [call release];
}

- (void)addNotificationRequest:(id)request withCompletionHandler:(id)handler {
    UNMutableNotificationContent* content = [request content];
    TandrelStandinCall* call = [[TandrelStandinCall alloc] init];
    call->call = new Call{copy_block(reinterpret_cast<Block*>(handler)), "delivery",
                          text([content title]) + ": " + text([content body])};
    begin();
    [NSThread detachNewThreadSelector:@selector(run:) toTarget:call withObject:nil];
    [call release];
}
@end

@implementation TandrelStandinCall
- (void)run:(id)unused {
    (void)unused;
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    Block* handler = call->handler;
    const std::string& kind = call->kind;
    const std::string& what = call->what;
    const std::string chosen = mode();
    if (kind == "authorization") {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const bool granted = chosen == "granted" || chosen == "undeliverable";
        NSError* error = chosen == "error" ? failure("The notification centre failed") : nil;
        {
            std::lock_guard<std::mutex> hold(lock);
            grant = granted ? Grant::granted : Grant::refused;
        }
        say(std::string("authorization answered ") + (granted ? "granted" : "refused"));
        if (handler != nullptr) {
            reinterpret_cast<void (*)(Block*, BOOL, id)>(handler->invoke)(
                handler, granted ? YES : NO, error);
        }
    } else {
        Grant now;
        {
            std::lock_guard<std::mutex> hold(lock);
            now = grant;
        }
        NSError* error = nil;
        if (now != Grant::granted) {
            say("refused " + what);
            error = failure("Notifications are not allowed for this application");
        } else if (chosen == "undeliverable") {
            say("undelivered " + what);
            error = failure("The notification could not be shown");
        } else {
            say("delivered " + what);
        }
        if (handler != nullptr)
            reinterpret_cast<void (*)(Block*, id)>(handler->invoke)(handler, error);
    }
    release_block(handler);
    delete call;
    call = nullptr;
    end();
    [pool release];
}
@end

// A program started from its bundle has a bundle identifier; GNUstep's plain executable has
// none unless the stand-in is on.
@implementation NSBundle (TandrelStandinBundle)
- (NSString*)bundleIdentifier {
    if (self == [NSBundle mainBundle] && !mode().empty()) return @"com.tandrel.server";
    return [[self infoDictionary] objectForKey:@"CFBundleIdentifier"];
}
@end
