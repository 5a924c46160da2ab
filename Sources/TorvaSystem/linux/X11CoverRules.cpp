#include <TorvaSystem/linux/X11CoverRules.hpp>

#include <algorithm>
#include <filesystem>

namespace torva::cover {

namespace {

/// Whether `areas` together cover every pixel of `screen`: each cell of the grid their edges make
/// is inside one of them.
bool coversAll(const Area& screen, const std::vector<Area>& areas) {
    std::vector<int> xs{0, screen.width};
    std::vector<int> ys{0, screen.height};
    for (const Area& area : areas) {
        xs.push_back(area.x);
        xs.push_back(area.x + area.width);
        ys.push_back(area.y);
        ys.push_back(area.y + area.height);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            const int x = xs[i];
            const int y = ys[j];
            if (xs[i + 1] == x || ys[j + 1] == y || x >= screen.width || y >= screen.height) {
                continue;
            }
            const bool covered = std::any_of(areas.begin(), areas.end(), [&](const Area& a) {
                return x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height;
            });
            if (!covered) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

std::vector<Area> monitorAreas(int width, int height, const std::vector<Monitor>& monitors) {
    const Area screen{0, 0, static_cast<std::uint16_t>(std::clamp(width, 0, 0xffff)),
                      static_cast<std::uint16_t>(std::clamp(height, 0, 0xffff))};
    std::vector<Area> areas;
    for (const Monitor& monitor : monitors) {
        // Within the screen: a monitor not yet shrunk with it.
        const int x = std::max(monitor.x, 0);
        const int y = std::max(monitor.y, 0);
        const int r = std::min(monitor.x + std::max(monitor.width, 0), int{screen.width});
        const int b = std::min(monitor.y + std::max(monitor.height, 0), int{screen.height});
        if (r > x && b > y && areas.size() < holder::maxCovers) {
            areas.push_back(Area{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                 static_cast<std::uint16_t>(r - x),
                                 static_cast<std::uint16_t>(b - y)});
        }
    }
    if (areas.empty() || monitors.size() > holder::maxCovers || !coversAll(screen, areas)) {
        return {screen};
    }
    return areas;
}

std::map<std::uint32_t, std::uint32_t> namedOwners(const std::vector<std::uint32_t>& named,
                                                   const std::set<std::uint32_t>& topLevel,
                                                   std::uint32_t idMask,
                                                   std::optional<std::uint32_t> own) {
    std::map<std::uint32_t, std::uint32_t> owners;
    for (const std::uint32_t window : named) {
        const std::uint32_t owner = window & ~idMask;
        if (topLevel.contains(window) && owner != own) {
            owners.emplace(owner, window);
        }
    }
    return owners;
}

std::vector<std::uint32_t> retainedClients(
    const std::map<std::uint32_t, std::uint32_t>& owners, const std::vector<TopLevel>& windows,
    const std::map<std::uint32_t, std::uint32_t>& windowCounts, std::uint32_t idMask) {
    std::map<std::uint32_t, std::uint32_t> covers;
    std::set<std::uint32_t> refused;
    for (const TopLevel& window : windows) {
        const std::uint32_t owner = window.window & ~idMask;
        if (!owners.contains(owner)) {
            continue;
        }
        if (!window.overrideRedirect || !window.viewable) {
            refused.insert(owner);
        }
        ++covers[owner];
    }
    std::vector<std::uint32_t> clients;
    for (const auto& [owner, window] : owners) {
        const auto count = windowCounts.find(owner);
        if (count == windowCounts.end() || refused.contains(owner)) {
            continue;
        }
        if (count->second == covers[owner] && count->second > 0) {
            clients.push_back(window);
        }
    }
    return clients;
}

RoundPlan planRound(const std::vector<Event>& events, const std::map<std::uint32_t, Area>& covers,
                    bool onTop) {
    RoundPlan plan;
    const auto ours = [&covers](std::uint32_t window) { return covers.contains(window); };
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& event = events[i];
        if (event.sent) {
            // Anyone can send any event to any window: it tells nothing.
            continue;
        }
        switch (event.kind) {
            case Event::Kind::screenChanged:
                plan.readMonitors = true;
                plan.restack = plan.restack || onTop;
                break;
            case Event::Kind::keymapChanged:
                plan.readKeymap = true;
                break;
            case Event::Kind::error:
            case Event::Kind::destroyed:
                plan.rebuild = plan.rebuild || ours(event.window);
                break;
            case Event::Kind::configured:
                if (ours(event.window)) {
                    // Moved, resized or given a border by someone else: made anew. Restacked
                    // (lowered by another client, or put back by us): put back on top, which
                    // changes nothing, and reports nothing, where they already are.
                    const bool moved =
                        !(event.area == covers.at(event.window)) || event.border != 0;
                    plan.rebuild = plan.rebuild || moved;
                    plan.restack = plan.restack || (onTop && !moved);
                } else {
                    plan.restack = plan.restack || onTop;
                }
                break;
            case Event::Kind::reparented:
                plan.rebuild = plan.rebuild || ours(event.window);
                break;
            case Event::Kind::mapped:
                plan.restack = plan.restack || (onTop && !ours(event.window));
                break;
            case Event::Kind::circulated:
                // Another window circulated up, or a cover circulated down.
                plan.restack = plan.restack || onTop;
                break;
            case Event::Kind::unmapped:
                if (ours(event.window)) {
                    if (std::find(plan.remap.begin(), plan.remap.end(), event.window) ==
                        plan.remap.end()) {
                        plan.remap.push_back(event.window);
                    }
                    plan.restack = plan.restack || onTop;
                }
                break;
            case Event::Kind::exposed:
                plan.repaint = plan.repaint || ours(event.window);
                break;
            case Event::Kind::focused:
                plan.refocus = plan.refocus || onTop;
                break;
            case Event::Kind::key:
                plan.keys.push_back(i);
                break;
            case Event::Kind::button:
                plan.buttons.push_back(i);
                break;
            case Event::Kind::other:
                break;
        }
    }
    if (plan.rebuild) {
        plan.remap.clear();
        plan.restack = plan.restack || onTop;
        plan.refocus = plan.refocus || onTop;
        plan.repaint = true;
    }
    return plan;
}

std::optional<std::string> markerPathOf(std::string_view text) {
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos ||
        std::filesystem::path{text}.filename() != "state.json") {
        return std::nullopt;
    }
    return std::string{text};
}

}  // namespace torva::cover
