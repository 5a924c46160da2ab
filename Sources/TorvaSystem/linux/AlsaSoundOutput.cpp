#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/AlsaBackends.hpp>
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
#include <memory>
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
// How long one wait for the device lasts before the worker looks for the output's end again.
constexpr int waitMilliseconds = 20;
// The latency asked of the device.
constexpr unsigned latencyMicroseconds = 50'000;
// How long the output's end waits for the worker to stop; it notices the end within one wait
// unless the device holds it in the kernel.
constexpr auto joinLimit = std::chrono::seconds(1);

// What a stream of the device is opened with; sounds of one format share a stream.
struct Format {
    unsigned channels = 0;
    unsigned rate = 0;
    bool operator==(const Format&) const = default;
};

class AlsaSoundOutput;

// One sound object: its samples, and where its playback stands. Everything but the samples is
// the output's, read and changed under the output's mutex.
class AlsaSound final : public PlayableSound {
  public:
    AlsaSound(AlsaSoundOutput& output, PCMData pcm) : output_(output), pcm_(std::move(pcm)) {}
    ~AlsaSound() override;

    void play() override;
    void stop() override;
    void whenFinished(std::function<void(bool completed)> done) override;

  private:
    friend class AlsaSoundOutput;

    enum class Phase {
        idle,     // not playing
        waiting,  // to be mixed from `position` into the next chunk of a stream of its format
        playing,  // being mixed into the open stream, next from `position`
        written,  // every frame is in the stream; it ends when the stream has played out
    };

    Format format() const { return {pcm_.channels, pcm_.rate}; }
    std::size_t frames() const { return pcm_.samples.size() / pcm_.channels; }

    AlsaSoundOutput& output_;
    const PCMData pcm_;
    Phase phase_ = Phase::idle;
    std::size_t position_ = 0;  // the next frame to mix
    bool lastCompleted_ = false;
    std::vector<std::function<void(bool)>> waiters_;
};

void silentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

// The output: one worker thread, started by the first play and joined when the output is
// destroyed, opens the device when there is something to play, mixes every sound that plays
// into one stream (so a device that takes one stream at a time hears them all), writes it, and
// closes the device once nothing is left. The loop's thread only changes the sounds' state under
// the mutex; the worker never holds the mutex while it talks to the device, and hands results
// back by posting them to the loop. Shared by the port and the worker: a worker held inside ALSA
// by a device that blocks in the kernel (a FIFO nobody reads, a stalled network sink) is left to
// finish on its own when the port ends, and this ends with it.
class AlsaSoundOutput final : public std::enable_shared_from_this<AlsaSoundOutput> {
  public:
    AlsaSoundOutput(MainLoop& loop, std::string device) : loop_(loop), device_(std::move(device)) {
        static std::once_flag silenced;
        std::call_once(silenced, [] { snd_lib_error_set_handler(silentErrorHandler); });
    }

    AlsaSoundOutput(const AlsaSoundOutput&) = delete;
    AlsaSoundOutput& operator=(const AlsaSoundOutput&) = delete;
    ~AlsaSoundOutput() = default;

    // The port's end, on the loop's thread once its sounds are gone: nothing is posted from now
    // on, and the worker is joined when it stops within `joinLimit`, else left to stop later.
    void end() {
        std::unique_lock lock{mutex_};
        quit_ = true;
        alive_.reset();
        wake_.notify_all();
        if (!worker_.joinable()) {
            return;
        }
        if (wake_.wait_for(lock, joinLimit, [this] { return workerDone_; })) {
            lock.unlock();
            worker_.join();
        } else {
            worker_.detach();
        }
    }

    std::unique_ptr<PlayableSound> makeSound(std::string_view wav) {
        auto pcm = parseWav(wav);
        if (!pcm) {
            return nullptr;
        }
        return std::make_unique<AlsaSound>(*this, std::move(*pcm));
    }

    void play(AlsaSound& sound) {
        std::lock_guard lock{mutex_};
        if (sound.phase_ == AlsaSound::Phase::idle) {
            voices_.push_back(&sound);
        }
        // From its beginning, from the next chunk on: a playback under way is cut there.
        sound.phase_ = AlsaSound::Phase::waiting;
        sound.position_ = 0;
        if (!worker_.joinable()) {
            worker_ = std::thread{[self = shared_from_this()] {
                self->work();
                std::lock_guard done{self->mutex_};
                self->workerDone_ = true;
                self->wake_.notify_all();
            }};
        }
        wake_.notify_all();
    }

    void stop(AlsaSound& sound) {
        std::lock_guard lock{mutex_};
        if (sound.phase_ != AlsaSound::Phase::idle) {
            endLocked(sound, false);
        }
    }

    void whenFinished(AlsaSound& sound, std::function<void(bool)> done) {
        std::lock_guard lock{mutex_};
        if (sound.phase_ != AlsaSound::Phase::idle) {
            sound.waiters_.push_back(std::move(done));
            return;
        }
        post(std::move(done), sound.lastCompleted_);
    }

    // A sound object going away: it plays no further, and its waiters are never called.
    void forget(AlsaSound& sound) {
        std::lock_guard lock{mutex_};
        std::erase(voices_, &sound);
    }

  private:
    // Hands `completed` to `done` on the loop; dropped when this output has gone by then (the
    // check and the output's end are both on the loop's thread).
    void post(std::function<void(bool)> done, bool completed) {
        if (quit_) {
            return;  // the port has ended, and the loop may have too
        }
        loop_.post([alive = std::weak_ptr<const bool>{alive_}, done = std::move(done), completed] {
            if (!alive.expired()) {
                done(completed);
            }
        });
    }

    void endLocked(AlsaSound& sound, bool completed) {
        std::erase(voices_, &sound);
        sound.phase_ = AlsaSound::Phase::idle;
        sound.lastCompleted_ = completed;
        for (auto& done : std::exchange(sound.waiters_, {})) {
            post(std::move(done), completed);
        }
    }

    // Ends every sound that `which` picks with `completed`.
    template <typename Which>
    void endEveryLocked(Which which, bool completed) {
        for (AlsaSound* sound : std::vector<AlsaSound*>(voices_)) {
            if (which(*sound)) {
                endLocked(*sound, completed);
            }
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
            wake_.wait(lock, [this] { return quit_ || !voices_.empty(); });
            if (quit_) {
                return;
            }
            const Format format = voices_.front()->format();
            lock.unlock();
            snd_pcm_t* pcm = open(format);
            lock.lock();
            if (pcm == nullptr) {
                endEveryLocked([&](const AlsaSound& s) { return s.format() == format; }, false);
                continue;
            }
            const bool completed = stream(lock, pcm, format);
            discardPendingSigpipe(pipe);
            // Whatever this stream carried has ended with it.
            endEveryLocked(
                [&](const AlsaSound& s) {
                    return s.phase_ == AlsaSound::Phase::written ||
                           (s.phase_ == AlsaSound::Phase::playing && !completed);
                },
                completed);
        }
    }

    snd_pcm_t* open(Format format) const {
        snd_pcm_t* pcm = nullptr;
        // Non-blocking: a busy device refuses at once instead of holding the worker.
        if (snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
            return nullptr;
        }
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                               format.channels, format.rate, 1, latencyMicroseconds) < 0) {
            snd_pcm_close(pcm);
            return nullptr;
        }
        return pcm;
    }

    // Plays every sound of `format` on the open device `pcm` until none is left, then closes it;
    // false when the device failed (or the output is ending). Called and returns with `lock` held.
    bool stream(std::unique_lock<std::mutex>& lock, snd_pcm_t* pcm, Format format) {
        // One period per write at most, so that a change is heard within one period.
        snd_pcm_uframes_t bufferFrames = 0;
        snd_pcm_uframes_t period = 0;
        if (snd_pcm_get_params(pcm, &bufferFrames, &period) < 0 || period == 0) {
            period = 1024;
        }
        std::vector<std::int16_t> chunk;
        bool ok = true;
        for (;;) {
            const std::size_t frames = mixLocked(format, period, chunk);
            if (frames == 0 || quit_) {
                break;
            }
            lock.unlock();
            ok = writeAll(pcm, chunk.data(), frames, format.channels);
            lock.lock();
            if (!ok) {
                break;
            }
        }
        // The device plays what it holds when some sound is still to end on it; otherwise (every
        // sound stopped, the device failed, the output ending) it is cut.
        const bool drain =
            ok && !quit_ && std::any_of(voices_.begin(), voices_.end(), [](const AlsaSound* s) {
                return s->phase_ == AlsaSound::Phase::written;
            });
        lock.unlock();
        if (drain) {
            ok = this->drain(pcm);
        } else {
            snd_pcm_drop(pcm);
        }
        snd_pcm_close(pcm);
        lock.lock();
        return ok && drain;
    }

    // Mixes the next chunk of the stream into `chunk`: every sound of `format` that plays, at
    // most `period` frames, added and clipped to 16 bits; its length in frames (0: nothing of
    // this format plays). A sound whose last frame is in it is written from then on.
    std::size_t mixLocked(Format format, std::size_t period, std::vector<std::int16_t>& chunk) {
        std::vector<std::int32_t> sum(period * format.channels, 0);
        std::size_t length = 0;
        for (AlsaSound* sound : voices_) {
            if (sound->format() != format || sound->phase_ == AlsaSound::Phase::idle ||
                sound->phase_ == AlsaSound::Phase::written) {
                continue;
            }
            sound->phase_ = AlsaSound::Phase::playing;
            const std::size_t frames = std::min(period, sound->frames() - sound->position_);
            const std::int16_t* from =
                sound->pcm_.samples.data() + sound->position_ * format.channels;
            for (std::size_t i = 0; i < frames * format.channels; ++i) {
                sum[i] += from[i];
            }
            sound->position_ += frames;
            length = std::max(length, frames);
            if (sound->position_ == sound->frames()) {
                sound->phase_ = AlsaSound::Phase::written;
            }
        }
        chunk.resize(length * format.channels);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(sum[i], -32768, 32767));
        }
        return length;
    }

    static void discardPendingSigpipe(const sigset_t& pipe) {
        const timespec zero{};
        while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
        }
    }

    // Waits for the device up to one wait; false when the device is gone.
    static bool waitForDevice(snd_pcm_t* pcm) {
        const int r = snd_pcm_wait(pcm, waitMilliseconds);
        return r >= 0 || r == -EPIPE || r == -ESTRPIPE;
    }

    bool ending() const {
        std::lock_guard lock{mutex_};
        return quit_;
    }

    bool writeAll(snd_pcm_t* pcm, const std::int16_t* samples, std::size_t frames,
                  unsigned channels) {
        std::size_t written = 0;
        auto lastProgress = std::chrono::steady_clock::now();
        while (written < frames) {
            const snd_pcm_sframes_t n =
                snd_pcm_writei(pcm, samples + written * channels, frames - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                lastProgress = std::chrono::steady_clock::now();
                continue;
            }
            if (n == -EAGAIN || n == 0) {
                if (ending() || std::chrono::steady_clock::now() - lastProgress > stallLimit ||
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
        return true;
    }

    // Lets the device play what it holds. A non-blocking drain answers EAGAIN while sound is
    // left; the worker then looks at the device's state in short waits that the output's end
    // cuts short.
    bool drain(snd_pcm_t* pcm) {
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
                               [&] { return quit_; })) {
                return false;
            }
        }
    }

    MainLoop& loop_;
    const std::string device_;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    bool workerDone_ = false;
    // The sounds that are not idle, in the order they were played.
    std::vector<AlsaSound*> voices_;
    std::thread worker_;
};

// The port: its end ends the shared output.
class AlsaSoundOutputPort final : public SoundOutputPort {
  public:
    AlsaSoundOutputPort(MainLoop& loop, std::string device)
        : output_(std::make_shared<AlsaSoundOutput>(loop, std::move(device))) {}
    ~AlsaSoundOutputPort() override { output_->end(); }

    std::unique_ptr<PlayableSound> makeSound(std::string_view wav) override {
        return output_->makeSound(wav);
    }

  private:
    std::shared_ptr<AlsaSoundOutput> output_;
};

AlsaSound::~AlsaSound() {
    output_.forget(*this);
}

void AlsaSound::play() {
    output_.play(*this);
}

void AlsaSound::stop() {
    output_.stop(*this);
}

void AlsaSound::whenFinished(std::function<void(bool completed)> done) {
    output_.whenFinished(*this, std::move(done));
}

}  // namespace

std::unique_ptr<SoundOutputPort> makeSoundOutputPort(MainLoop& loop, std::string device) {
    return std::make_unique<AlsaSoundOutputPort>(loop, std::move(device));
}

}  // namespace torva
