// The notification stand-in's state, for the tray host (user_notifications_standin.mm).
#pragma once

#include <cstddef>

// Waits until every handler the stand-in took has been called and released; false when
// `seconds` passed first.
bool standin_notifications_wait_idle(double seconds);

// Heap copies of handlers still referenced.
std::size_t standin_heap_blocks();
