// The cursor view: the overlay window's content view, which draws the phone's glyph around the
// anchor at the centre of its canvas. Objective-C++, manual retain and release.
#import <AppKit/AppKit.h>

#include "overlay/helper_state.hpp"

@interface CursorView : NSView {
    const tandrel::overlay::OverlayState* state_;
}
// A view of `frame` that draws from `state`, which must outlive it.
- (id)initWithFrame:(NSRect)frame state:(const tandrel::overlay::OverlayState*)state;
@end
