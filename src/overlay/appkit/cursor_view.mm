#import "overlay/appkit/cursor_view.h"

#include <cstdint>
#include <string>

#include "overlay/glyph.hpp"

namespace glyph = tandrel::overlay::glyph;

// Copying paint: GNUstep knows only the older name, which newer macOS deprecates.
#ifdef GNUSTEP
#define TANDREL_COMPOSITE_COPY NSCompositeCopy
#else
#define TANDREL_COMPOSITE_COPY NSCompositingOperationCopy
#endif

// Declared here because not every AppKit has it; it is called only where it exists.
@interface NSFont (TandrelWeightedSystemFont)
+ (NSFont*)systemFontOfSize:(CGFloat)size weight:(CGFloat)weight;
@end

// The three glyph painters; each draws around the point it is given.
@interface CursorView (Painters)
- (void)draw_arrow:(NSPoint)tip size:(double)size color:(std::uint32_t)color;
- (void)draw_disc:(NSPoint)centre size:(double)size color:(std::uint32_t)color filled:(BOOL)filled;
- (void)draw_letter:(NSPoint)centre
               size:(double)size
              color:(std::uint32_t)color
          character:(const std::string&)character;
@end

namespace {

NSColor* ns_color(const glyph::Color& color) {
    return [NSColor colorWithCalibratedRed:color.red
                                     green:color.green
                                      blue:color.blue
                                     alpha:color.alpha];
}

// A new shadow (owned by the caller).
NSShadow* new_shadow(const glyph::Shadow& shadow) {
    NSShadow* made = [[NSShadow alloc] init];
    [made setShadowColor:ns_color(shadow.color)];
    [made setShadowBlurRadius:shadow.blur_radius];
    [made setShadowOffset:NSMakeSize(shadow.offset_width, shadow.offset_height)];
    return made;
}

NSRect ns_rect(const glyph::Rect& rect) {
    return NSMakeRect(rect.x, rect.y, rect.width, rect.height);
}

NSFont* letter_font(double size) {
    NSFont* font = nil;
    if ([NSFont respondsToSelector:@selector(systemFontOfSize:weight:)]) {
        font = [NSFont systemFontOfSize:size weight:glyph::font_weight_heavy()];
    }
    if (font == nil) font = [NSFont boldSystemFontOfSize:size];
    return font;
}

}  // namespace

@implementation CursorView

- (id)initWithFrame:(NSRect)frame state:(const tandrel::overlay::OverlayState*)state {
    self = [super initWithFrame:frame];
    if (self != nil) state_ = state;
    return self;
}

- (BOOL)isFlipped {
    return YES;
}

- (void)drawRect:(NSRect)dirty {
    (void)dirty;
    // Every draw starts from a transparent canvas and draws the whole glyph.
    [[NSColor clearColor] set];
    NSRectFillUsingOperation([self bounds], TANDREL_COMPOSITE_COPY);

    const glyph::Glyph current = glyph::derive(state_->settings());
    const NSPoint anchor = NSMakePoint(tandrel::overlay::ANCHOR, tandrel::overlay::ANCHOR);
    switch (current.shape) {
        case glyph::Shape::dot:
            [self draw_disc:anchor size:current.size color:current.color filled:YES];
            break;
        case glyph::Shape::ring:
            [self draw_disc:anchor size:current.size color:current.color filled:NO];
            break;
        case glyph::Shape::letter:
            [self draw_letter:anchor
                         size:current.size
                        color:current.color
                    character:current.character];
            break;
        case glyph::Shape::arrow:
            [self draw_arrow:anchor size:current.size color:current.color];
            break;
    }
}

- (void)draw_arrow:(NSPoint)tip size:(double)size color:(std::uint32_t)color {
    NSBezierPath* path = [NSBezierPath bezierPath];
    const auto polygon = glyph::arrow_polygon({tip.x, tip.y}, size);
    [path moveToPoint:NSMakePoint(polygon[0].x, polygon[0].y)];
    for (std::size_t i = 1; i < polygon.size(); ++i) {
        [path lineToPoint:NSMakePoint(polygon[i].x, polygon[i].y)];
    }
    [path closePath];

    [NSGraphicsContext saveGraphicsState];
    NSShadow* shadow = new_shadow(glyph::arrow_shadow());
    [shadow set];
    [ns_color(glyph::ns_color(color)) set];
    [path fill];
    [NSGraphicsContext restoreGraphicsState];
    [shadow release];

    [path setLineWidth:glyph::arrow_outline_width(size)];
    [ns_color(glyph::outline_color()) set];
    [path stroke];
}

- (void)draw_disc:(NSPoint)centre size:(double)size color:(std::uint32_t)color filled:(BOOL)filled {
    const glyph::Point at{centre.x, centre.y};

    [NSGraphicsContext saveGraphicsState];
    NSShadow* shadow = new_shadow(glyph::backdrop_shadow());
    [shadow set];
    [ns_color(glyph::backdrop_color()) set];
    [[NSBezierPath bezierPathWithOvalInRect:ns_rect(glyph::backdrop_rect(at, size))] fill];
    [NSGraphicsContext restoreGraphicsState];
    [shadow release];

    NSBezierPath* disc =
        [NSBezierPath bezierPathWithOvalInRect:ns_rect(glyph::disc_rect(at, size))];
    if (filled) {
        [ns_color(glyph::ns_color(color)) set];
        [disc fill];
        [disc setLineWidth:glyph::dot_outline_width(size)];
        [ns_color(glyph::outline_color()) set];
        [disc stroke];
    } else {
        [disc setLineWidth:glyph::ring_width(size)];
        [ns_color(glyph::ns_color(color)) set];
        [disc stroke];
    }
}

- (void)draw_letter:(NSPoint)centre
               size:(double)size
              color:(std::uint32_t)color
          character:(const std::string&)character {
    NSShadow* shadow = new_shadow(glyph::letter_shadow());
    NSDictionary* attributes =
        [NSDictionary dictionaryWithObjectsAndKeys:letter_font(size), NSFontAttributeName,
                                                   ns_color(glyph::ns_color(color)),
                                                   NSForegroundColorAttributeName, shadow,
                                                   NSShadowAttributeName, nil];
    NSString* text = [NSString stringWithString:[NSString stringWithUTF8String:character.c_str()]];
    const NSSize box = [text sizeWithAttributes:attributes];
    const glyph::Point origin = glyph::letter_origin({centre.x, centre.y}, box.width, box.height);
    [text drawAtPoint:NSMakePoint(origin.x, origin.y) withAttributes:attributes];
    [shadow release];
}

@end
