// Objective-C++ with manual retain and release and no block syntax (GNUstep's g++ has none):
// the two completion handlers UNUserNotificationCenter takes are block literals laid out by
// hand after the block ABI of Apple's runtime (as clang documents it). The authorization
// handler captures nothing, so it is a global block; the delivery handler carries its message,
// so it is a stack block with copy and dispose helpers, which the centre copies to the heap
// when it keeps it, each copy owning a copy of the message.
#import <Foundation/Foundation.h>

#include "tray/appkit/notifications.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tray/tray_log.hpp"

// The UserNotifications classes are looked up by name: GNUstep has none, and a program that
// is not started from its bundle may not use them.
@interface NSObject (TandrelUserNotifications)
+ (id)currentNotificationCenter;
- (void)requestAuthorizationWithOptions:(NSUInteger)options completionHandler:(id)handler;
+ (id)requestWithIdentifier:(NSString*)identifier content:(id)content trigger:(id)trigger;
- (void)addNotificationRequest:(id)request withCompletionHandler:(id)handler;
- (void)setTitle:(NSString*)title;
- (void)setBody:(NSString*)body;
@end

namespace tandrel::tray::appkit {
namespace {

// UNAuthorizationOptionAlert: notifications may show as banners.
constexpr NSUInteger AUTHORIZATION_ALERT = 1 << 2;

// The block ABI: the flags and the descriptor of a block with copy and dispose helpers.
constexpr int BLOCK_HAS_COPY_DISPOSE = 1 << 25;
constexpr int BLOCK_IS_GLOBAL = 1 << 28;

struct BlockDescriptor {
    unsigned long reserved;
    unsigned long size;
    void (*copy)(void* destination, void* source);  // with BLOCK_HAS_COPY_DISPOSE only
    void (*dispose)(void* block);
};

// void (^)(BOOL granted, NSError* error)
struct AuthorizationBlock {
    void* isa;
    int flags;
    int reserved;
    void (*invoke)(AuthorizationBlock*, BOOL, id);
    const BlockDescriptor* descriptor;
};

struct Note {
    std::string title;
    std::string message;
};

// void (^)(NSError* error), with the message it delivers.
struct DeliveryBlock {
    void* isa;
    int flags;
    int reserved;
    void (*invoke)(DeliveryBlock*, id);
    const BlockDescriptor* descriptor;
    Note* note;  // owned by this block (or by the copy that holds it)
};

// The classes of the runtime's global and stack blocks; null where there is no block runtime.
struct BlockClasses {
    void* global = ::dlsym(RTLD_DEFAULT, "_NSConcreteGlobalBlock");
    void* stack = ::dlsym(RTLD_DEFAULT, "_NSConcreteStackBlock");
};

const BlockClasses& block_classes() {
    static const BlockClasses classes;
    return classes;
}

NSString* ns(const std::string& text) {
    return [NSString stringWithUTF8String:text.c_str()];
}

std::string describe(id error) {
    NSString* text = [error respondsToSelector:@selector(localizedDescription)]
                         ? [error localizedDescription]
                         : nil;
    return text != nil ? std::string([text UTF8String]) : std::string("unknown error");
}

void log_note(const Note& note) {
    tray_log().info("notification: ", note.title, ": ", note.message);
}

// The centre, or nil when this program has none.
id notification_center() {
    Class center_class = NSClassFromString(@"UNUserNotificationCenter");
    if (center_class == nil || NSClassFromString(@"UNMutableNotificationContent") == nil ||
        NSClassFromString(@"UNNotificationRequest") == nil ||
        [[NSBundle mainBundle] bundleIdentifier] == nil || block_classes().global == nullptr ||
        block_classes().stack == nullptr) {
        return nil;
    }
    return [center_class currentNotificationCenter];
}

void delivery_finished(DeliveryBlock* block, id error) {
    if (error == nil) return;
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    tray_log().warning("notification not shown (", describe(error), "): ", block->note->title, ": ",
                       block->note->message);
    [pool release];
}

void copy_delivery(void* destination, void* source) {
    static_cast<DeliveryBlock*>(destination)->note =
        new Note(*static_cast<DeliveryBlock*>(source)->note);
}

void dispose_delivery(void* block) {
    delete static_cast<DeliveryBlock*>(block)->note;
}

const BlockDescriptor DELIVERY_DESCRIPTOR = {0, sizeof(DeliveryBlock), copy_delivery,
                                             dispose_delivery};

void deliver(id center, const Note& note) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    id content = [[NSClassFromString(@"UNMutableNotificationContent") alloc] init];
    [content setTitle:ns(note.title)];
    [content setBody:ns(note.message)];
    id request = [NSClassFromString(@"UNNotificationRequest")
        requestWithIdentifier:[[NSProcessInfo processInfo] globallyUniqueString]
                      content:content
                      trigger:nil];
    [content release];
    DeliveryBlock handler = {block_classes().stack, BLOCK_HAS_COPY_DISPOSE, 0,
                             delivery_finished,     &DELIVERY_DESCRIPTOR,   new Note(note)};
    [center addNotificationRequest:request withCompletionHandler:reinterpret_cast<id>(&handler)];
    dispose_delivery(&handler);
    [pool release];
}

void authorization_answered(AuthorizationBlock*, BOOL granted, id error);

const BlockDescriptor AUTHORIZATION_DESCRIPTOR = {0, sizeof(AuthorizationBlock), nullptr, nullptr};

// The answer for this process, asked once, with the first message.
class Answer {
  public:
    static Answer& process() {
        static Answer* answer = new Answer();  // handlers may run while the process ends
        return *answer;
    }

    void post(id center, Note note) {
        State state;
        {
            std::lock_guard<std::mutex> hold(lock_);
            state = state_;
            if (state_ == State::unasked) state_ = State::waiting;
            if (state_ == State::waiting) waiting_.push_back(std::move(note));
        }
        if (state == State::unasked) {
            static AuthorizationBlock handler = {block_classes().global, BLOCK_IS_GLOBAL, 0,
                                                 authorization_answered, &AUTHORIZATION_DESCRIPTOR};
            [center requestAuthorizationWithOptions:AUTHORIZATION_ALERT
                                  completionHandler:reinterpret_cast<id>(&handler)];
        } else if (state == State::granted) {
            deliver(center, note);
        } else if (state == State::refused) {
            log_note(note);
        }
    }

    void answered(bool granted, id error) {
        std::vector<Note> waiting;
        {
            std::lock_guard<std::mutex> hold(lock_);
            state_ = granted ? State::granted : State::refused;
            waiting.swap(waiting_);
        }
        if (!granted) {
            if (error != nil) {
                tray_log().warning("notifications are unavailable (", describe(error),
                                   "); messages go to this log");
            } else {
                tray_log().info("notifications are off for Tandrel; messages go to this log");
            }
        }
        id center = granted ? notification_center() : nil;
        for (const Note& note : waiting) {
            if (center != nil) {
                deliver(center, note);
            } else {
                log_note(note);
            }
        }
    }

    void log_waiting() {
        std::vector<Note> waiting;
        {
            std::lock_guard<std::mutex> hold(lock_);
            waiting.swap(waiting_);
        }
        for (const Note& note : waiting)
            log_note(note);
    }

  private:
    enum class State { unasked, waiting, granted, refused };
    std::mutex lock_;
    State state_ = State::unasked;
    std::vector<Note> waiting_;  // until the answer arrives
};

void authorization_answered(AuthorizationBlock*, BOOL granted, id error) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    Answer::process().answered(granted ? true : false, error);
    [pool release];
}

}  // namespace

bool post_notification(const std::string& message, const std::string& title) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    id center = notification_center();
    if (center != nil) Answer::process().post(center, Note{title, message});
    [pool release];
    return center != nil;
}

void log_waiting_notifications() {
    Answer::process().log_waiting();
}

}  // namespace tandrel::tray::appkit
