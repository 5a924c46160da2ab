#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/SoundOutputPort.hpp>

#include <alsa/asoundlib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace torva {

namespace {

// The part of a WAV file a playback needs.
struct PCMData {
    unsigned channels = 0;
    unsigned rate = 0;
    std::vector<std::int16_t> samples;  // interleaved frames
};

std::uint32_t readLE32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8U |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16U |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24U;
}

std::uint16_t readLE16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8U);
}

// Reads a RIFF WAVE file of uncompressed 16-bit PCM with one or two channels: the "fmt " chunk,
// then the "data" chunk; other chunks are skipped. Every size is checked against the bytes at
// hand; a data chunk that claims more than is there is refused rather than cut short.
std::optional<PCMData> parseWav(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        return std::nullopt;
    }
    PCMData pcm;
    bool haveFormat = false;
    std::size_t at = 12;
    while (bytes.size() - at >= 8) {
        const std::string_view id = bytes.substr(at, 4);
        const std::uint32_t size = readLE32(bytes, at + 4);
        at += 8;
        if (size > bytes.size() - at) {
            return std::nullopt;
        }
        if (id == "fmt ") {
            if (size < 16) {
                return std::nullopt;
            }
            const std::uint16_t format = readLE16(bytes, at);
            pcm.channels = readLE16(bytes, at + 2);
            pcm.rate = readLE32(bytes, at + 4);
            const std::uint16_t blockAlign = readLE16(bytes, at + 12);
            const std::uint16_t bits = readLE16(bytes, at + 14);
            if (format != 1 || bits != 16 || pcm.channels < 1 || pcm.channels > 2 ||
                pcm.rate < 1000 || pcm.rate > 384000 || blockAlign != 2 * pcm.channels) {
                return std::nullopt;
            }
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat || size % (2 * pcm.channels) != 0) {
                return std::nullopt;
            }
            pcm.samples.resize(size / 2);
            for (std::size_t i = 0; i < pcm.samples.size(); ++i) {
                pcm.samples[i] = static_cast<std::int16_t>(readLE16(bytes, at + 2 * i));
            }
            return pcm;
        }
        // Chunks are padded to an even size.
        const std::size_t padded = static_cast<std::size_t>(size) + (size & 1U);
        if (padded > bytes.size() - at) {
            return std::nullopt;
        }
        at += padded;
    }
    return std::nullopt;
}

// How long a device may accept nothing before the playback counts as failed.
constexpr auto stallLimit = std::chrono::seconds(2);
// How long one wait for the device lasts before the worker looks for a stop again.
constexpr int waitMilliseconds = 20;
// The latency asked of the device.
constexpr unsigned latencyMicroseconds = 50'000;

// One sound object: its samples, and a worker thread (started on the first play) that opens the
// device, writes the samples and closes the device again for each playback. The caller's thread
// only changes the request under the mutex; the worker never holds the mutex while it talks to
// the device. A newer request (play or stop) bumps `generation_`, which the worker checks
// between writes, so a playback in progress ends within one wait.
class AlsaSound final : public PlayableSound {
  public:
    AlsaSound(MainLoop& loop, std::string device, PCMData pcm)
        : loop_(loop), device_(std::move(device)), pcm_(std::move(pcm)) {}

    ~AlsaSound() override {
        {
            std::lock_guard lock{mutex_};
            quit_ = true;
            ++generation_;
        }
        wake_.notify_all();
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    void play() override {
        std::lock_guard lock{mutex_};
        ++generation_;
        playRequested_ = true;
        if (!worker_.joinable()) {
            worker_ = std::thread{[this] { work(); }};
        }
        wake_.notify_all();
    }

    void stop() override {
        std::lock_guard lock{mutex_};
        ++generation_;
        const bool wasRequested = std::exchange(playRequested_, false);
        if (wasRequested && !active_) {
            finishLocked(false);
        }
        wake_.notify_all();
    }

    void whenFinished(std::function<void(bool completed)> done) override {
        std::lock_guard lock{mutex_};
        if (playRequested_ || active_) {
            waiters_.push_back(std::move(done));
            return;
        }
        loop_.post([done = std::move(done), completed = lastCompleted_] { done(completed); });
    }

  private:
    void finishLocked(bool completed) {
        lastCompleted_ = completed;
        for (auto& done : std::exchange(waiters_, {})) {
            loop_.post([done = std::move(done), completed] { done(completed); });
        }
    }

    void work() {
        // A device that is a pipe or socket whose reader went away raises SIGPIPE at the writing
        // thread; blocked here, the write fails with EPIPE instead of ending the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        std::unique_lock lock{mutex_};
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || playRequested_; });
            if (quit_) {
                return;
            }
            playRequested_ = false;
            active_ = true;
            const std::uint64_t generation = generation_;
            lock.unlock();
            const bool completed = playOnce(generation);
            discardPendingSigpipe(pipe);
            lock.lock();
            active_ = false;
            if (!playRequested_) {
                finishLocked(completed);
            }
        }
    }

    static void discardPendingSigpipe(const sigset_t& pipe) {
        const timespec zero{};
        while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
        }
    }

    bool superseded(std::uint64_t generation) const {
        return generation_.load(std::memory_order_relaxed) != generation;
    }

    // Waits for the device up to one wait; false when the device is gone.
    static bool waitForDevice(snd_pcm_t* pcm) {
        const int r = snd_pcm_wait(pcm, waitMilliseconds);
        return r >= 0 || r == -EPIPE || r == -ESTRPIPE;
    }

    bool playOnce(std::uint64_t generation) {
        snd_pcm_t* pcm = nullptr;
        // Non-blocking: a busy device refuses at once instead of holding the worker.
        if (snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
            return false;
        }
        const bool completed = writeAll(pcm, generation);
        if (!completed) {
            snd_pcm_drop(pcm);
        }
        snd_pcm_close(pcm);
        return completed;
    }

    bool writeAll(snd_pcm_t* pcm, std::uint64_t generation) {
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                               pcm_.channels, pcm_.rate, 1, latencyMicroseconds) < 0) {
            return false;
        }
        // One period per write at most, so that a stop is seen between writes even where the
        // device takes everything at once.
        snd_pcm_uframes_t bufferFrames = 0;
        snd_pcm_uframes_t chunk = 0;
        if (snd_pcm_get_params(pcm, &bufferFrames, &chunk) < 0 || chunk == 0) {
            chunk = 1024;
        }
        const auto frames = static_cast<snd_pcm_uframes_t>(pcm_.samples.size() / pcm_.channels);
        snd_pcm_uframes_t written = 0;
        auto lastProgress = std::chrono::steady_clock::now();
        while (written < frames) {
            if (superseded(generation)) {
                return false;
            }
            const snd_pcm_sframes_t n =
                snd_pcm_writei(pcm, pcm_.samples.data() + written * pcm_.channels,
                               std::min(chunk, frames - written));
            if (n > 0) {
                written += static_cast<snd_pcm_uframes_t>(n);
                lastProgress = std::chrono::steady_clock::now();
                continue;
            }
            if (n == -EAGAIN || n == 0) {
                if (std::chrono::steady_clock::now() - lastProgress > stallLimit ||
                    !waitForDevice(pcm)) {
                    return false;
                }
                continue;
            }
            // An underrun or a suspended device can be recovered from; anything else ends it.
            if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
                return false;
            }
        }
        return drain(pcm, generation);
    }

    // Lets the device play what it holds. A non-blocking drain answers EAGAIN while sound is
    // left; the worker then looks at the device's state in short sleeps that a stop cuts short.
    bool drain(snd_pcm_t* pcm, std::uint64_t generation) {
        const int r = snd_pcm_drain(pcm);
        if (r == 0) {
            return true;
        }
        if (r != -EAGAIN) {
            return false;
        }
        const auto limit = std::chrono::steady_clock::now() + stallLimit +
                           std::chrono::microseconds(latencyMicroseconds);
        for (;;) {
            const snd_pcm_state_t state = snd_pcm_state(pcm);
            if (state == SND_PCM_STATE_SETUP) {
                return true;
            }
            if (state != SND_PCM_STATE_DRAINING || std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::unique_lock lock{mutex_};
            if (wake_.wait_for(lock, std::chrono::milliseconds(waitMilliseconds / 2),
                               [&] { return superseded(generation); })) {
                return false;
            }
        }
    }

    MainLoop& loop_;
    const std::string device_;
    const PCMData pcm_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<std::uint64_t> generation_{0};
    bool playRequested_ = false;
    bool active_ = false;
    bool lastCompleted_ = false;
    bool quit_ = false;
    std::vector<std::function<void(bool)>> waiters_;
    std::thread worker_;
};

void silentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

class AlsaSoundOutput final : public SoundOutputPort {
  public:
    AlsaSoundOutput(MainLoop& loop, std::string device) : loop_(loop), device_(std::move(device)) {
        static std::once_flag silenced;
        std::call_once(silenced, [] { snd_lib_error_set_handler(silentErrorHandler); });
    }

    std::unique_ptr<PlayableSound> makeSound(std::string_view wav) override {
        auto pcm = parseWav(wav);
        if (!pcm) {
            return nullptr;
        }
        return std::make_unique<AlsaSound>(loop_, device_, std::move(*pcm));
    }

  private:
    MainLoop& loop_;
    std::string device_;
};

}  // namespace

std::unique_ptr<SoundOutputPort> makeSoundOutputPort(MainLoop& loop, std::string device) {
    return std::make_unique<AlsaSoundOutput>(loop, std::move(device));
}

}  // namespace torva
