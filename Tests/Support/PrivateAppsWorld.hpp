#pragma once
// The real Kavra over two real apps, for the main job and the benchmarks: a chat app listed as
// private by its desktop-file id ("org.example.Chat", which Kavra finds from its window's class,
// "kavrachat", and the desktop entry installed for it in the world's data folder) and a notes
// app, each an xmessage window of sharp text; the notes app has the focus once built. Windows of
// the chat app are named by the server's own window ids, and the focus is moved the way a click
// moves it, by SetInputFocus on a connection of its own. Throws std::runtime_error when something
// cannot start or a wait times out.

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/foundation/PropertyValue.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KavraWorld.hpp"
#include "RunProcess.hpp"
#include "ScreenProbe.hpp"

namespace torva::harness {

class PrivateAppsWorld {
  public:
    PrivateAppsWorld() {
        const std::filesystem::path applications = lock_.world().dataHome() / "applications";
        std::filesystem::create_directories(applications);
        std::ofstream{applications / "org.example.Chat.desktop"}
            << "[Desktop Entry]\nType=Application\nName=Chat\nExec=xmessage\n"
               "StartupWMClass=kavrachat\n";
        {
            PersistentUserDefaults settings{lock_.settingsFolder(),
                                            std::string{Brand::bundleIdentifier}};
            settings.setObject("privateApps",
                               PropertyValue::Array{PropertyValue{"org.example.Chat"}});
            settings.synchronize();
        }
        focus_.reset(xcb_connect(lock_.x().display().c_str(), nullptr));
        if (xcb_connection_has_error(focus_.get()) != 0) {
            throw std::runtime_error("cannot connect to the display");
        }
        app_ = lock_.startApp();
        chat_.push_back(open("kavrachat", "+120+160", "CHAT - meet at the north gate at six"));
        notes_.push_back(open("notes", "+1000+600", "NOTES - quarterly figures 4,812,330"));
        lock_.waitUntil("the chat app blurred", [&] { return !readable(chat_.front()); });
    }

    struct Window {
        xcb_window_t id = XCB_NONE;
        test::Legibility text;
    };

    KavraWorld& lock() { return lock_; }
    pid_t app() const { return app_; }
    const Window& chat() const { return chat_.front(); }
    const Window& notes() const { return notes_.front(); }

    /// Another window of the chat app, opened at `where` (an X geometry such as "+40+40").
    const Window& openChat(const std::string& where) {
        chat_.push_back(open("kavrachat", where, "CHAT - another conversation"));
        return chat_.back();
    }

    /// Whether the window's text can be read on the screen now.
    bool readable(const Window& window) {
        const test::Legibility& text = window.text;
        return text.readable(
            lock_.probe().capture(text.x(), text.y(), text.width(), text.height()));
    }

    /// The input focus to the window and its frame raised, as a click gives them; returns once
    /// the server has done both.
    void focus(const Window& window) {
        xcb_connection_t* c = focus_.get();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_window_t frame = window.id;
        for (;;) {
            auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, frame), nullptr);
            const xcb_window_t parent = tree != nullptr ? tree->parent : root;
            std::free(tree);
            if (parent == root || parent == XCB_NONE) {
                break;
            }
            frame = parent;
        }
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, frame, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window.id, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    /// Runs the built Kavra with one URL, handed to the running one.
    void url(const std::string& address) {
        test::EnvironmentChanges env;
        for (const std::string& entry : lock_.environment()) {
            const auto equals = entry.find('=');
            env[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        env["DBUS_SESSION_BUS_ADDRESS"] = lock_.world().sessionAddress();
        const auto result =
            test::runProcess((lock_.world().bundle() / "Kavra").string(), {address}, {}, env);
        if (result.status != 0) {
            throw std::runtime_error("kavra " + address + ": " + result.err);
        }
    }

  private:
    struct Disconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };

    /// Opens one window of sharp text; its text as it shows once drawn (the window's own
    /// rectangle, from the server), while it has the focus.
    Window open(const std::string& name, const std::string& where, const std::string& text) {
        const auto before = lock_.probe().capture();
        lock_.x().startClient({"xmessage", "-name", name, "-geometry", where, "-fn",
                               "-*-*-bold-r-*-*-24-*-*-*-*-*-*-*", text});
        lock_.waitUntil("the window of " + name, [&] { return lock_.probe().capture() != before; });
        // Drawn, and given the focus by the window manager.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string found;
        lock_.x().run({"xdotool", "search", "--classname", name}, &found);
        // The newest window of that class: xdotool lists them in the order the server does.
        const auto last = found.find_last_not_of('\n');
        const auto newline = found.find_last_of('\n', last);
        const auto begin = newline == std::string::npos ? 0 : newline + 1;
        const auto id =
            static_cast<xcb_window_t>(std::stoul(found.substr(begin, last - begin + 1)));
        xcb_connection_t* c = focus_.get();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
        auto* origin = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
        if (geometry == nullptr || origin == nullptr) {
            std::free(geometry);
            std::free(origin);
            throw std::runtime_error("the window of " + name + " is gone");
        }
        Window window{
            id, test::Legibility{lock_.probe().capture(), KavraWorld::screenWidth, origin->dst_x,
                                 origin->dst_y, geometry->width, geometry->height}};
        std::free(geometry);
        std::free(origin);
        return window;
    }

    KavraWorld lock_;
    std::unique_ptr<xcb_connection_t, Disconnect> focus_;
    pid_t app_ = -1;
    std::vector<Window> chat_;
    std::vector<Window> notes_;
};

}  // namespace torva::harness
