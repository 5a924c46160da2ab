#pragma once
// xcb's XKB header, made fit for C++: it names a structure member `explicit`, which C++ reserves,
// so the name is swapped for `explicit_` while it is read.

#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#ifdef __clang__
#pragma clang diagnostic pop
#endif
