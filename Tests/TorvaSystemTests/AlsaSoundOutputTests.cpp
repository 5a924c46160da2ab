// The ALSA sound output against ALSA's `file:` device: the device writes every frame it is given
// into a file (or a FIFO the test reads), so the test sees exactly what would have been played.

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/SoundPlayer.hpp>
#include <TorvaSystem/linux/AlsaBackends.hpp>
#include <TorvaSystem/ports/SoundOutputPort.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <Support/TempFolder.hpp>

namespace torva::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

std::string fileDevice(const std::filesystem::path& file) {
    return "file:'" + file.string() + "',raw";
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in{file, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

std::string pcmOf(LockSound sound) {
    return SoundPlayer::synthesize(sound).substr(44);
}

// Runs the loop until `sound` reports that it finished; its result, or nothing after 10 s.
std::optional<bool> waitUntilFinished(MainLoop& loop, PlayableSound& sound) {
    std::optional<bool> result;
    sound.whenFinished([&](bool completed) {
        result = completed;
        loop.exit();
    });
    auto timeout = loop.after(10s, [&] { loop.exit(); });
    loop.run();
    return result;
}

// A FIFO in place of the device's file, read by the test: the playback can write only as far as
// the test reads (the pipe holds one page), so the test decides when a sound may go on.
class DeviceFifo {
  public:
    explicit DeviceFifo(std::filesystem::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) {
            throw std::system_error(errno, std::system_category(), "mkfifo");
        }
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            throw std::system_error(errno, std::system_category(), "open fifo");
        }
        ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    }
    DeviceFifo(const DeviceFifo&) = delete;
    DeviceFifo& operator=(const DeviceFifo&) = delete;
    ~DeviceFifo() { closeReader(); }

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    void closeReader() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    /// Waits until bytes are waiting in the FIFO; false after 10 s.
    bool waitReadable() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 10'000) == 1 && (p.revents & POLLIN) != 0;
    }

    /// Reads what is there now; false at end of file (every writer gone) or on error.
    bool readAvailable(std::string& into) const {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                into.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            return n < 0 && errno == EAGAIN;
        }
    }

    /// How many descriptors of this process are open on the FIFO (the reader and each writer).
    int openDescriptors() const {
        struct stat fifo {};
        if (::stat(path_.c_str(), &fifo) != 0) {
            return -1;
        }
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator{"/proc/self/fd"}) {
            struct stat target {};
            if (::stat(entry.path().c_str(), &target) == 0 && target.st_ino == fifo.st_ino &&
                target.st_dev == fifo.st_dev) {
                ++count;
            }
        }
        return count;
    }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// Waits (in short polls) until `condition` holds; false after 10 s.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 2);
    }
    return true;
}

TEST(AlsaSoundOutputTest, FileDeviceReceivesExactlyThePCMBytesOfEachSound) {
    for (const LockSound sound : allCases<LockSound>) {
        SCOPED_TRACE(rawValue(sound));
        TempFolder folder;
        MainLoop loop;
        const auto output = makeSoundOutputPort(loop, fileDevice(folder / "out.raw"));
        const auto object = output->makeSound(SoundPlayer::synthesize(sound));
        ASSERT_NE(object, nullptr);
        object->play();
        ASSERT_EQ(waitUntilFinished(loop, *object), true);
        EXPECT_EQ(readFile(folder / "out.raw"), pcmOf(sound));
    }
}

TEST(AlsaSoundOutputTest, PlayingAgainAfterTheEndStartsFromTheBeginning) {
    TempFolder folder;
    MainLoop loop;
    const auto output = makeSoundOutputPort(loop, fileDevice(folder / "out.raw"));
    const auto object = output->makeSound(SoundPlayer::synthesize(LockSound::lock));
    ASSERT_NE(object, nullptr);
    // Each playback that starts after the last ended opens the device anew: one whole sound.
    std::vector<std::pair<bool, std::string>> rounds;
    std::function<void(bool)> record = [&](bool completed) {
        rounds.emplace_back(completed, readFile(folder / "out.raw"));
        if (rounds.size() == 1) {
            object->play();
            object->whenFinished(record);
        } else {
            loop.exit();
        }
    };
    object->play();
    object->whenFinished(record);
    auto timeout = loop.after(10s, [&] { loop.exit(); });
    loop.run();
    const std::pair<bool, std::string> whole{true, pcmOf(LockSound::lock)};
    EXPECT_EQ(rounds, (std::vector{whole, whole}));
}

TEST(AlsaSoundOutputTest, PlayingASoundThatIsPlayingCutsItAndStartsOver) {
    TempFolder folder;
    MainLoop loop;
    DeviceFifo fifo{folder / "device"};
    // A writer of the test's own keeps the FIFO from reading as ended between the two playbacks.
    const int keepOpen = ::open(fifo.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keepOpen, 0);
    const auto output = makeSoundOutputPort(loop, fileDevice(fifo.path()));
    SoundPlayer player{*output};

    player.play(LockSound::lock);
    ASSERT_TRUE(fifo.waitReadable());  // under way, and far from its end (see above)
    player.play(LockSound::lock);

    std::string received;
    std::optional<bool> result;
    auto reader = loop.watchFd(fifo.fd(), MainLoop::readable,
                               [&](std::uint32_t) { fifo.readAvailable(received); });
    player.whenFinished(LockSound::lock, [&](bool completed) {
        result = completed;
        fifo.readAvailable(received);  // the rest, written before the device was closed
        loop.exit();
    });
    auto timeout = loop.after(10s, [&] { loop.exit(); });
    loop.run();
    ::close(keepOpen);

    EXPECT_EQ(result, true);
    // The first playback's beginning, cut short, then the whole sound from its beginning.
    const std::string lock = pcmOf(LockSound::lock);
    ASSERT_GT(received.size(), lock.size());
    const std::size_t cut = received.size() - lock.size();
    EXPECT_LT(cut, lock.size());
    EXPECT_EQ(received.substr(0, cut), lock.substr(0, cut));
    EXPECT_EQ(received.substr(cut), lock);
}

// The samples of raw PCM bytes.
std::vector<std::int16_t> samplesOf(const std::string& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                               static_cast<unsigned char>(bytes[2 * i + 1]) << 8U);
    }
    return samples;
}

// The frame at which `second` joined `first` in `received`, when `received` is exactly the two
// mixed: `first` from frame 0 and `second` from that frame, added and clipped to 16 bits, as a
// device that plays them together receives them.
std::optional<std::size_t> mixOffset(const std::vector<std::int16_t>& received,
                                     const std::vector<std::int16_t>& first,
                                     const std::vector<std::int16_t>& second) {
    const auto at = [](const std::vector<std::int16_t>& samples, std::size_t i) {
        return i < samples.size() ? int{samples[i]} : 0;
    };
    for (std::size_t offset = 0; offset <= first.size(); ++offset) {
        if (received.size() != std::max(first.size(), offset + second.size())) {
            continue;
        }
        bool matches = true;
        for (std::size_t i = 0; matches && i < received.size(); ++i) {
            const int sum = at(first, i) + (i >= offset ? at(second, i - offset) : 0);
            matches = received[i] == std::clamp(sum, -32768, 32767);
        }
        if (matches) {
            return offset;
        }
    }
    return std::nullopt;
}

// A device such as a sound card without a mixer takes one stream at a time: the output opens it
// once and mixes the sounds that play together into that one stream, so a sound started while
// another plays is heard with it rather than refused. The FIFO shows every open of the device.
TEST(AlsaSoundOutputTest, DifferentSoundsPlayTogetherMixedIntoOneStreamOfTheDevice) {
    for (const bool waitForTheFirst : {false, true}) {
        SCOPED_TRACE(waitForTheFirst ? "the second during the first" : "back to back");
        TempFolder folder;
        MainLoop loop;
        DeviceFifo fifo{folder / "device"};
        const auto output = makeSoundOutputPort(loop, fileDevice(fifo.path()));
        SoundPlayer player{*output};

        player.play(LockSound::lock);
        if (waitForTheFirst) {
            // The lock sound is under way, and cannot have ended: the FIFO holds one page of its
            // 15876 bytes, and nothing has been read.
            ASSERT_TRUE(fifo.waitReadable());
        }
        player.play(LockSound::unlock);

        std::string received;
        bool deviceClosed = false;
        int mostDescriptors = 0;
        std::optional<bool> lockDone;
        std::optional<bool> unlockDone;
        auto exitWhenDone = [&] {
            if (deviceClosed && lockDone && unlockDone) {
                loop.exit();
            }
        };
        auto reader = loop.watchFd(fifo.fd(), MainLoop::readable, [&](std::uint32_t) {
            mostDescriptors = std::max(mostDescriptors, fifo.openDescriptors());
            if (!deviceClosed && !fifo.readAvailable(received)) {
                deviceClosed = true;  // every writer closed the device
                exitWhenDone();
            }
        });
        player.whenFinished(LockSound::lock, [&](bool completed) {
            lockDone = completed;
            exitWhenDone();
        });
        player.whenFinished(LockSound::unlock, [&](bool completed) {
            unlockDone = completed;
            exitWhenDone();
        });
        auto timeout = loop.after(10s, [&] { loop.exit(); });
        loop.run();

        EXPECT_EQ(lockDone, true);
        EXPECT_EQ(unlockDone, true);
        EXPECT_EQ(mostDescriptors, 2);  // the test's reader and one writer: one stream
        const auto lock = samplesOf(pcmOf(LockSound::lock));
        const auto unlock = samplesOf(pcmOf(LockSound::unlock));
        const auto offset = mixOffset(samplesOf(received), lock, unlock);
        ASSERT_TRUE(offset.has_value()) << received.size() << " bytes received";
        if (waitForTheFirst) {
            EXPECT_GT(*offset, 0U);  // the lock sound had begun alone
        }
        EXPECT_LT(*offset, lock.size());  // both were heard at once
    }
}

TEST(AlsaSoundOutputTest, StopEndsASoundMidway) {
    TempFolder folder;
    MainLoop loop;
    DeviceFifo fifo{folder / "device"};
    const auto output = makeSoundOutputPort(loop, fileDevice(fifo.path()));
    const auto object = output->makeSound(SoundPlayer::synthesize(LockSound::lock));
    ASSERT_NE(object, nullptr);

    object->play();
    ASSERT_TRUE(fifo.waitReadable());
    object->stop();
    std::string received;
    bool deviceClosed = false;
    std::optional<bool> result;
    object->whenFinished([&](bool completed) {
        result = completed;
        if (deviceClosed) {
            loop.exit();
        }
    });
    auto reader = loop.watchFd(fifo.fd(), MainLoop::readable, [&](std::uint32_t) {
        if (!deviceClosed && !fifo.readAvailable(received)) {
            deviceClosed = true;
            if (result) {
                loop.exit();
            }
        }
    });
    auto timeout = loop.after(10s, [&] { loop.exit(); });
    loop.run();

    EXPECT_EQ(result, false);
    EXPECT_LT(received.size(), pcmOf(LockSound::lock).size());
    EXPECT_EQ(received, pcmOf(LockSound::lock).substr(0, received.size()));
}

TEST(AlsaSoundOutputTest, ADeviceThatFailsMidSoundIsSilentAndTheNextPlayWorks) {
    TempFolder folder;
    std::optional<bool> first;
    {
        MainLoop loop;
        DeviceFifo fifo{folder / "device"};
        const auto output = makeSoundOutputPort(loop, fileDevice(fifo.path()));
        const auto object = output->makeSound(SoundPlayer::synthesize(LockSound::lock));
        ASSERT_NE(object, nullptr);
        object->play();
        ASSERT_TRUE(fifo.waitReadable());
        // The device goes away under the playback: writes now fail with a broken pipe, which
        // must neither raise SIGPIPE at this process nor hang the worker.
        fifo.closeReader();
        first = waitUntilFinished(loop, *object);
    }
    EXPECT_EQ(first, false);

    MainLoop loop;
    const auto output = makeSoundOutputPort(loop, fileDevice(folder / "out.raw"));
    const auto object = output->makeSound(SoundPlayer::synthesize(LockSound::unlock));
    ASSERT_NE(object, nullptr);
    object->play();
    EXPECT_EQ(waitUntilFinished(loop, *object), true);
    EXPECT_EQ(readFile(folder / "out.raw"), pcmOf(LockSound::unlock));
}

TEST(AlsaSoundOutputTest, ADeviceThatDoesNotExistPlaysNothingAndReturnsAtOnce) {
    MainLoop loop;
    const auto output = makeSoundOutputPort(loop, "kavra_no_such_device");
    SoundPlayer player{*output};
    player.play(LockSound::failure);
    // Twice: the player stays usable, and the next play tries the device again.
    std::vector<bool> results;
    std::function<void(bool)> record = [&](bool completed) {
        results.push_back(completed);
        if (results.size() == 1) {
            player.play(LockSound::failure);
            player.whenFinished(LockSound::failure, record);
        } else {
            loop.exit();
        }
    };
    ASSERT_TRUE(player.whenFinished(LockSound::failure, record));
    auto timeout = loop.after(10s, [&] { loop.exit(); });
    loop.run();
    EXPECT_EQ(results, (std::vector<bool>{false, false}));
}

// A device whose writes block in the kernel (a FIFO nobody reads) holds the worker inside ALSA,
// where the output's end cannot reach it. Destroying the output must still return soon: the
// loop's thread is never held by the device.
TEST(AlsaSoundOutputTest, DestroyingTheOutputReturnsWhileTheDeviceBlocks) {
    TempFolder folder;
    MainLoop loop;
    DeviceFifo fifo{folder / "device"};
    auto output = makeSoundOutputPort(loop, fileDevice(fifo.path()));
    auto object = output->makeSound(SoundPlayer::synthesize(LockSound::lock));
    ASSERT_NE(object, nullptr);
    object->play();
    // One page of the sound's 15876 bytes is in the FIFO; the worker is blocked writing the rest.
    ASSERT_TRUE(fifo.waitReadable());
    object.reset();

    auto destroyed = std::async(std::launch::async, [&] { output.reset(); });
    const bool returned = destroyed.wait_for(5s) == std::future_status::ready;
    // Reading on lets the blocked write, and so a hung destruction, end; the worker then closes
    // the device (end of file). Closing the reader instead would fail the write, and the file
    // device's drop after a failed write trips an assertion inside ALSA.
    std::string rest;
    while (fifo.readAvailable(rest)) {
        pollfd p{fifo.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    }
    destroyed.wait();
    EXPECT_TRUE(returned) << "destroying the output waited for the blocked device";
}

TEST(AlsaSoundOutputTest, AnIdleSoundReportsFinishedOnTheLoop) {
    MainLoop loop;
    const auto output = makeSoundOutputPort(loop, "null");
    const auto object = output->makeSound(SoundPlayer::synthesize(LockSound::unlock));
    ASSERT_NE(object, nullptr);
    bool called = false;
    object->whenFinished([&](bool completed) {
        called = true;
        EXPECT_FALSE(completed);  // never played
    });
    EXPECT_FALSE(called);  // posted, not called inside whenFinished
    loop.post([&] { loop.exit(); });
    loop.run();
    EXPECT_TRUE(called);
}

// A WAV file built from parts, for the data the output must refuse or accept.
std::string wavFile(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                    std::uint16_t bits, const std::string& data, const std::string& extraChunk = {},
                    bool dataFirst = false) {
    auto le16 = [](std::uint16_t v) {
        return std::string{static_cast<char>(v & 0xFFU), static_cast<char>(v >> 8U)};
    };
    auto le32 = [&](std::uint32_t v) {
        return le16(static_cast<std::uint16_t>(v & 0xFFFFU)) +
               le16(static_cast<std::uint16_t>(v >> 16U));
    };
    const auto blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    const std::string fmt = "fmt " + le32(16) + le16(format) + le16(channels) + le32(rate) +
                            le32(rate * blockAlign) + le16(blockAlign) + le16(bits);
    const std::string dataChunk = "data" + le32(static_cast<std::uint32_t>(data.size())) + data;
    const std::string body = dataFirst ? dataChunk + fmt : fmt + extraChunk + dataChunk;
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + body.size())) + "WAVE" + body;
}

TEST(AlsaSoundOutputTest, OnlyPlayableWavDataMakesASound) {
    const std::string frames(400, '\x01');
    const std::string real = SoundPlayer::synthesize(LockSound::unlock);
    std::string claimsTooMuch = real;
    claimsTooMuch[40] = '\x7f';  // the data size now claims more bytes than there are
    struct Case {
        std::string name;
        std::string bytes;
        bool playable;
    };
    const Case cases[] = {
        {"a synthesised sound", real, true},
        {"stereo", wavFile(1, 2, 44100, 16, frames), true},
        {"an odd-sized chunk before the data",
         wavFile(1, 1, 22050, 16, frames, "LIST\3\0\0\0abc\0"s), true},
        {"empty", "", false},
        {"not RIFF", "RIFX" + real.substr(4), false},
        {"not WAVE", real.substr(0, 8) + "AVI " + real.substr(12), false},
        {"header only", real.substr(0, 36), false},
        {"data size beyond the end", claimsTooMuch, false},
        {"cut short", real.substr(0, real.size() - 1), false},
        {"8-bit", wavFile(1, 1, 44100, 8, frames), false},
        {"float samples", wavFile(3, 1, 44100, 16, frames), false},
        {"three channels", wavFile(1, 3, 44100, 16, std::string(402, '\1')), false},
        {"no channels", wavFile(1, 0, 44100, 16, frames), false},
        {"rate zero", wavFile(1, 1, 0, 16, frames), false},
        {"data before format", wavFile(1, 1, 44100, 16, frames, {}, true), false},
        {"half a stereo frame", wavFile(1, 2, 44100, 16, std::string(402, '\1')), false},
        {"extra chunk overrunning", wavFile(1, 1, 44100, 16, frames, "LIST\xff\0\0\0"s), false},
    };
    MainLoop loop;
    const auto output = makeSoundOutputPort(loop, "null");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(output->makeSound(c.bytes) != nullptr, c.playable);
    }
}

// The mixing against the plain sum-and-clip of mixOffset, on seeded random sounds of full-scale
// samples (so that most sums clip, both ways), mono and stereo, of random lengths, played together
// into a file device.
TEST(AlsaSoundOutputTest, RandomSoundsPlayedTogetherAreTheirClippedSum) {
    constexpr std::uint32_t seed = 0x3127a;
    std::mt19937 random{seed};
    const auto pick = [&](std::uint32_t from, std::uint32_t to) {
        return std::uniform_int_distribution<std::uint32_t>{from, to}(random);
    };
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        const auto channels = static_cast<std::uint16_t>(1 + round % 2);
        const auto randomPcm = [&] {
            std::string pcm;
            for (std::uint32_t i = pick(50, 3000) * channels; i > 0; --i) {
                const auto sample = static_cast<std::uint16_t>(
                    pick(0, 3) == 0
                        ? pick(0, 0xFFFF)
                        : (pick(0, 1) == 0 ? pick(0x6000, 0x7FFF) : pick(0x8000, 0xA000)));
                pcm.push_back(static_cast<char>(sample & 0xFFU));
                pcm.push_back(static_cast<char>(sample >> 8U));
            }
            return pcm;
        };
        const std::string first = randomPcm();
        const std::string second = randomPcm();
        TempFolder folder;
        MainLoop loop;
        const auto output = makeSoundOutputPort(loop, fileDevice(folder / "out.raw"));
        const auto a = output->makeSound(wavFile(1, channels, 44100, 16, first));
        const auto b = output->makeSound(wavFile(1, channels, 44100, 16, second));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        a->play();
        b->play();
        std::optional<bool> aDone;
        std::optional<bool> bDone;
        a->whenFinished([&](bool completed) {
            aDone = completed;
            if (bDone) {
                loop.exit();
            }
        });
        b->whenFinished([&](bool completed) {
            bDone = completed;
            if (aDone) {
                loop.exit();
            }
        });
        auto timeout = loop.after(10s, [&] { loop.exit(); });
        loop.run();
        EXPECT_EQ(aDone, true);
        EXPECT_EQ(bDone, true);
        // The device file is complete once the device is closed, after both have ended.
        std::string received;
        ASSERT_TRUE(eventually([&] {
            received = readFile(folder / "out.raw");
            return received.size() >= std::max(first.size(), second.size());
        }));
        EXPECT_TRUE(mixOffset(samplesOf(received), samplesOf(first), samplesOf(second)))
            << received.size() << " bytes received";
    }
}

}  // namespace
}  // namespace torva::test
