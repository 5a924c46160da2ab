#include <TorvaSystem/linux/X11CoverRules.hpp>

#include <algorithm>

namespace torva::cover {

std::vector<Area> monitorAreas(int width, int height, const std::vector<Monitor>& monitors) {
    const Area screen{0, 0, static_cast<std::uint16_t>(std::clamp(width, 0, 0xffff)),
                      static_cast<std::uint16_t>(std::clamp(height, 0, 0xffff))};
    std::vector<Area> areas;
    int right = 0;
    int bottom = 0;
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
            right = std::max(right, r);
            bottom = std::max(bottom, b);
        }
    }
    if (areas.empty() || right < screen.width || bottom < screen.height) {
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

RoundPlan planRound(const std::vector<Event>& events, const std::set<std::uint32_t>& covers,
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
            case Event::Kind::mapped:
            case Event::Kind::configured:
            case Event::Kind::circulated:
                plan.restack = plan.restack || (onTop && !ours(event.window));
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
        plan.repaint = true;
    }
    return plan;
}

}  // namespace torva::cover
