#pragma once
// Where the lock's covers are in the window tree, as the server says: whether they are above
// every other window. Each cover is a top-most child of the root, and where the server has the
// Composite overlay window (a window of the server's own, no client's id bits, on the root and
// above all the root's children whatever their stacking) a second window of it is in there.

#include <xcb/xcb.h>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <vector>

namespace torva::test {

/// The parent of `window` and its children, bottom first; a parent of none when it does not
/// exist.
struct TreeAt {
    xcb_window_t parent = XCB_NONE;
    std::vector<xcb_window_t> children;
};

inline TreeAt treeAt(xcb_connection_t* c, xcb_window_t window) {
    const x11::Reply<xcb_query_tree_reply_t> tree{
        xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)};
    if (tree == nullptr) {
        return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {tree->parent, {children, children + xcb_query_tree_children_length(tree.get())}};
}

/// The windows the root's cover property (`atom`) names.
inline std::vector<xcb_window_t> namedCoverWindows(xcb_connection_t* c, xcb_window_t root,
                                                   xcb_atom_t atom) {
    const x11::Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom, XCB_ATOM_WINDOW, 0, 64), nullptr)};
    if (reply == nullptr || reply->type != XCB_ATOM_WINDOW || reply->format != 32) {
        return {};
    }
    std::vector<xcb_window_t> windows(
        static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4);
    std::memcpy(windows.data(), xcb_get_property_value(reply.get()), windows.size() * 4);
    return windows;
}

/// Whether `window` is the overlay window: the server's own, on the root.
inline bool isOverlay(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
    return window != root && window != XCB_NONE &&
           (window & ~xcb_get_setup(c)->resource_id_mask) == 0 && treeAt(c, window).parent == root;
}

/// Whether every one of `covers` (not empty) is above every other window: those in the overlay
/// window its top-most children, those on the root the root's top-most children.
inline bool coversOnTop(xcb_connection_t* c, xcb_window_t root,
                        const std::vector<xcb_window_t>& covers) {
    if (covers.empty()) {
        return false;
    }
    std::map<xcb_window_t, std::vector<xcb_window_t>> byParent;
    for (const xcb_window_t cover : covers) {
        const xcb_window_t parent = treeAt(c, cover).parent;
        if (parent != root && !isOverlay(c, root, parent)) {
            return false;
        }
        byParent[parent].push_back(cover);
    }
    for (const auto& entry : byParent) {
        // Named, not bound: Clang 14 cannot capture a structured binding.
        const std::vector<xcb_window_t>& group = entry.second;
        const auto order = treeAt(c, entry.first).children;
        if (order.size() < group.size() ||
            !std::all_of(order.end() - static_cast<std::ptrdiff_t>(group.size()), order.end(),
                         [&](xcb_window_t w) {
                             return std::find(group.begin(), group.end(), w) != group.end();
                         })) {
            return false;
        }
    }
    return true;
}

}  // namespace torva::test
