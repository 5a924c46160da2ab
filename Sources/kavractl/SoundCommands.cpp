// kavractl sound write|stats|play|setting: the synthesised lock, unlock and failure sounds as WAV
// files, their lengths and levels, playing them through the sound player, and whether interface
// sounds are on (and who said so: the desktop or the stored domain).

#include <TorvaCore/foundation/AtomicFile.hpp>
#include <TorvaCore/sound/SoundSynth.hpp>
#include <TorvaSystem/InterfaceSounds.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/SoundPlayer.hpp>

#include <iomanip>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Command.hpp"

namespace kavractl {
namespace {

// Registers four subcommands under `sound` and does their work in callbacks that run after
// parsing. write, stats and play bind their arguments to one shared Options object and begin by
// passing its name through parseSound, which throws a UsageError for an unknown sound before
// anything is made or played. setting takes no arguments and needs just the context. Failures to
// write or play go to standard error and set ctx.exitCode to 1, instead of throwing.
torva::LockSound parseSound(const std::string& name) {
    if (const auto sound = torva::fromRawValue<torva::LockSound>(name)) {
        return *sound;
    }
    throw UsageError("unknown sound: " + name + " (lock, unlock or failure)");
}

void registerSetting(CLI::App& sound, Context& ctx) {
    CLI::App* setting = sound.add_subcommand(
        "setting", "Whether interface sounds are on: the desktop's setting, else the stored one");
    setting->callback([&ctx] {
        // The service is asked for inside the callback, so registering the command does not touch
        // it.
        const auto decided = torva::InterfaceSounds::setting(*ctx.services().interfaceSoundSetting);
        // Whatever is not the desktop is reported as "storedDomain"; a further source would need
        // its own case here.
        const char* source =
            decided.source == torva::InterfaceSounds::Source::desktop ? "desktop" : "storedDomain";
        if (ctx.json) {
            nlohmann::ordered_json out;
            out["enabled"] = decided.enabled;
            out["source"] = source;
            std::cout << out.dump() << "\n";
            return;
        }
        std::cout << "interface sounds: " << (decided.enabled ? "on" : "off") << "\n"
                  << "source: " << source << "\n";
    });
}

void registerSound(CLI::App& app, Context& ctx) {
    CLI::App& sound = subcommand(app, "sound", "The synthesised lock, unlock and failure sounds");
    // Exactly one subcommand must be given, so a bare `sound` is a parse error.
    sound.require_subcommand(1);
    registerSetting(sound, ctx);

    struct Options {
        std::string name;
        std::string file;
        std::string device = "default";
    };
    // The three callbacks can share this because one subcommand runs per call. Each holds the
    // pointer, which keeps the strings alive after this function returns.
    auto options = std::make_shared<Options>();

    CLI::App* write = sound.add_subcommand("write", "Write a sound as a WAV file");
    write->add_option("NAME", options->name, "lock, unlock or failure")->required();
    write->add_option("FILE", options->file, "The file to write, or - for standard output")
        ->required();
    write->callback([options, &ctx] {
        const auto which = parseSound(options->name);
        const std::string bytes = torva::SoundSynth::wav(torva::SoundSynth::samples(which));
        // The comparison is literal, so "./-" still writes a file named "-".
        if (options->file == "-") {
            std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Output is buffered, so an error such as a full disk may appear only when it is
            // flushed; testing the stream earlier could miss it.
            std::cout.flush();
            if (!std::cout) {
                std::cerr << "kavractl: could not write to standard output\n";
                ctx.exitCode = 1;
            }
            return;
        }
        try {
            torva::writeFileAtomically(options->file, bytes);
        } catch (const std::exception& error) {
            std::cerr << "kavractl: " << error.what() << "\n";
            ctx.exitCode = 1;
        }
    });

    CLI::App* stats = sound.add_subcommand("stats", "Samples, WAV bytes and levels of a sound");
    stats->add_option("NAME", options->name, "lock, unlock or failure")->required();
    stats->callback([options, &ctx] {
        const auto which = parseSound(options->name);
        const auto samples = torva::SoundSynth::samples(which);
        // Encodes the whole WAV to measure it, so the size includes whatever wav() adds to the
        // samples.
        const std::size_t bytes = torva::SoundSynth::wav(samples).size();
        const double rms = torva::SoundSynth::rmsDB(samples);
        const double peak = torva::SoundSynth::peakDB(samples);
        if (ctx.json) {
            nlohmann::ordered_json out;
            out["sound"] = options->name;
            out["samples"] = samples.size();
            out["bytes"] = bytes;
            out["rmsDB"] = rms;
            out["peakDB"] = peak;
            std::cout << out.dump() << "\n";
            return;
        }
        // A local stream keeps the fixed format and three decimals from staying set on std::cout.
        // They affect the levels, where -18.5 would print as -18.500, but not the integer counts.
        std::ostringstream text;
        text << std::fixed << std::setprecision(3) << "sound: " << options->name << "\n"
             << "samples: " << samples.size() << "\n"
             << "bytes: " << bytes << "\n"
             << "rmsDB: " << rms << "\n"
             << "peakDB: " << peak << "\n";
        std::cout << text.str();
    });

    CLI::App* play =
        sound.add_subcommand("play", "Play a sound through the sound player and wait for its end");
    play->add_option("NAME", options->name, "lock, unlock or failure")->required();
    play->add_option("--device", options->device, "The ALSA device to play on")
        ->capture_default_str();
    play->callback([options, &ctx] {
        const auto which = parseSound(options->name);
        torva::MainLoop& loop = ctx.loop();
        // Just the sound device is chosen here; the other service options are left empty.
        torva::SoundPlayer player{
            *ctx.services(
                    {.soundDevice = options->device, .display = {}, .authHelper = {}, .cover = {}})
                 .soundOutput};
        player.play(which);
        // Starts as false, so a sound that cannot be waited for and one that ends unsuccessfully
        // both reach the failure branch below.
        bool completed = false;
        // The loop runs only when whenFinished accepts the callback, since that callback is what
        // calls exit(); otherwise run() would have nothing here to end it. The captured references
        // stay valid because run() blocks within this scope.
        if (player.whenFinished(which, [&](bool done) {
                completed = done;
                loop.exit();
            })) {
            loop.run();
        }
        // Printed on failure too, with "played" false. In text mode a successful play prints
        // nothing.
        if (ctx.json) {
            nlohmann::ordered_json out;
            out["sound"] = options->name;
            out["device"] = options->device;
            out["played"] = completed;
            // The device name is the caller's text, not necessarily UTF-8.
            std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                      << "\n";
        }
        // Applies in both modes; the message goes to standard error, so the JSON on standard
        // output stays parseable.
        if (!completed) {
            std::cerr << "kavractl: the sound could not be played on " << options->device << "\n";
            ctx.exitCode = 1;
        }
    });
}

// The unnamed namespace gives this object internal linkage, so other command files can also call
// theirs `group`.
const CommandGroup group{"sound", registerSound};

}  // namespace
}  // namespace kavractl
