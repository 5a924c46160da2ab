#include <TorvaSystem/linux/X11CoverRetention.hpp>
#include <TorvaSystem/linux/X11CoverRules.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <xcb/res.h>

#include <map>
#include <set>
#include <utility>

namespace torva::cover {

namespace {

/// Covers a holder put into the Composite overlay window count as top-level too: the overlay is
/// the server's own window (no client's id bits), a child of the root that the root's tree does
/// not list. Its children join `topLevel` and `inOverlay`; a named window elsewhere is no cover.
void addOverlayChildren(xcb_connection_t* c, xcb_window_t root, std::uint32_t mask,
                        const std::vector<std::uint32_t>& named, std::set<std::uint32_t>& topLevel,
                        std::set<std::uint32_t>& inOverlay) {
    std::vector<xcb_query_tree_cookie_t> asked;
    for (const std::uint32_t window : named) {
        if (!topLevel.contains(window)) {
            asked.push_back(xcb_query_tree(c, window));
        }
    }
    std::set<xcb_window_t> layers;
    for (const auto cookie : asked) {
        const auto tree = x11::reply(c, cookie, &xcb_query_tree_reply);
        if (tree && tree.reply->parent != root && tree.reply->parent != XCB_NONE &&
            (tree.reply->parent & ~mask) == 0) {
            layers.insert(tree.reply->parent);
        }
    }
    for (const xcb_window_t layer : layers) {
        const auto tree = x11::reply(c, xcb_query_tree(c, layer), &xcb_query_tree_reply);
        if (!tree || tree.reply->parent != root) {
            continue;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
        topLevel.insert(children, children + xcb_query_tree_children_length(tree.reply.get()));
        inOverlay.insert(children, children + xcb_query_tree_children_length(tree.reply.get()));
    }
}

}  // namespace

std::vector<xcb_window_t> retainedCoverClients(xcb_connection_t* c, xcb_window_t root,
                                               xcb_atom_t atom, std::optional<std::uint32_t> own) {
    const xcb_query_extension_reply_t* resources = xcb_get_extension_data(c, &xcb_res_id);
    if (atom == XCB_ATOM_NONE || resources == nullptr || resources->present == 0) {
        return {};
    }
    const auto property = x11::reply(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_WINDOW, 0, 64),
                                     &xcb_get_property_reply);
    const auto tree = x11::reply(c, xcb_query_tree(c, root), &xcb_query_tree_reply);
    if (!property || !tree || property.reply->type != XCB_ATOM_WINDOW ||
        property.reply->format != 32) {
        return {};
    }
    const std::uint32_t mask = xcb_get_setup(c)->resource_id_mask;
    const auto* named =
        static_cast<const xcb_window_t*>(xcb_get_property_value(property.reply.get()));
    const std::vector<std::uint32_t> namedWindows(
        named,
        named + static_cast<std::size_t>(xcb_get_property_value_length(property.reply.get())) /
                    sizeof(xcb_window_t));
    const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
    std::set<std::uint32_t> topLevel(children,
                                     children + xcb_query_tree_children_length(tree.reply.get()));
    std::set<std::uint32_t> inOverlay;
    addOverlayChildren(c, root, mask, namedWindows, topLevel, inOverlay);
    const auto owners = namedOwners(namedWindows, topLevel, mask, own);
    if (owners.empty()) {
        return {};
    }
    // Every top-level window of those owners, and how many windows each owns, in one batch.
    std::vector<std::pair<xcb_window_t, xcb_get_window_attributes_cookie_t>> asked;
    for (const std::uint32_t child : topLevel) {
        if (owners.contains(child & ~mask)) {
            asked.emplace_back(child, xcb_get_window_attributes(c, child));
        }
    }
    std::vector<std::pair<std::uint32_t, xcb_res_query_client_resources_cookie_t>> counted;
    counted.reserve(owners.size());
    for (const auto& [owner, window] : owners) {
        counted.emplace_back(owner, xcb_res_query_client_resources(c, window));
    }
    std::vector<TopLevel> windows;
    for (const auto& [window, cookie] : asked) {
        const auto attributes = x11::reply(c, cookie, &xcb_get_window_attributes_reply);
        // In the overlay a mapped cover counts whether or not the overlay is mapped (a compositor
        // unmaps it when it stops compositing; its children are then unviewable, not unmapped).
        const bool shown =
            attributes &&
            (attributes.reply->map_state == XCB_MAP_STATE_VIEWABLE ||
             (inOverlay.contains(window) && attributes.reply->map_state != XCB_MAP_STATE_UNMAPPED));
        windows.push_back({window, attributes && attributes.reply->override_redirect != 0, shown});
    }
    std::map<std::uint32_t, std::uint32_t> counts;
    for (const auto& [owner, cookie] : counted) {
        const auto answer = x11::reply(c, cookie, &xcb_res_query_client_resources_reply);
        if (!answer) {
            continue;
        }
        std::uint32_t total = 0;
        for (auto types = xcb_res_query_client_resources_types_iterator(answer.reply.get());
             types.rem > 0; xcb_res_type_next(&types)) {
            total += types.data->resource_type == XCB_ATOM_WINDOW ? types.data->count : 0;
        }
        counts[owner] = total;
    }
    return retainedClients(owners, windows, counts, mask);
}

void killClients(xcb_connection_t* c, const std::vector<xcb_window_t>& clients) {
    std::vector<xcb_void_cookie_t> cookies;
    cookies.reserve(clients.size());
    for (const xcb_window_t window : clients) {
        cookies.push_back(xcb_kill_client_checked(c, window));
    }
    for (const auto cookie : cookies) {
        (void)x11::check(c, cookie);
    }
}

}  // namespace torva::cover
