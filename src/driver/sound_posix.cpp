// Linux: the chime is the WAVE file embedded by res/notification_wav.S, played through ALSA's
// "default" device with libasound loaded only at the moment of playing.
#include "driver/notification_sound.h"
#include "driver/wave_file.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>

// Weak, so that a binary linked without the embedded sound (the unit tests) still links and
// simply plays nothing.
extern "C" {
extern const unsigned char corvane_notification_wav[] __attribute__((weak));
extern const unsigned char corvane_notification_wav_end[] __attribute__((weak));
}

namespace {

// The few ALSA entry points used, declared here so that the program has no build or link
// dependency on ALSA. The values are those of alsa-lib's public headers.
using snd_pcm_t = struct snd_pcm_opaque;
using snd_pcm_sframes_t = long;
using snd_pcm_uframes_t = unsigned long;
using SndErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt,
                                 ...);
using SndLibErrorSetHandler = int (*)(SndErrorHandler handler);
using SndPcmOpen = int (*)(snd_pcm_t** pcm, const char* name, int stream, int mode);
using SndPcmNonblock = int (*)(snd_pcm_t* pcm, int nonblock);
using SndPcmSetParams = int (*)(snd_pcm_t* pcm, int format, int access, unsigned int channels,
                                unsigned int rate, int soft_resample, unsigned int latency_us);
using SndPcmWritei = snd_pcm_sframes_t (*)(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t frames);
using SndPcmRecover = int (*)(snd_pcm_t* pcm, int err, int silent);
using SndPcmDrain = int (*)(snd_pcm_t* pcm);
using SndPcmClose = int (*)(snd_pcm_t* pcm);

constexpr int SND_PCM_STREAM_PLAYBACK = 0;
constexpr int SND_PCM_NONBLOCK = 1;
constexpr int SND_PCM_FORMAT_S16_LE = 2;
constexpr int SND_PCM_ACCESS_RW_INTERLEAVED = 3;
constexpr unsigned int PLAYBACK_LATENCY_US = 100000;

void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

template <typename Function> bool find_symbol(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

void play_through_alsa(void* library, const PcmSound& sound) {
    SndPcmOpen pcm_open;
    SndPcmSetParams pcm_set_params;
    SndPcmWritei pcm_writei;
    SndPcmDrain pcm_drain;
    SndPcmClose pcm_close;
    if (!find_symbol(library, "snd_pcm_open", pcm_open) ||
        !find_symbol(library, "snd_pcm_set_params", pcm_set_params) ||
        !find_symbol(library, "snd_pcm_writei", pcm_writei) ||
        !find_symbol(library, "snd_pcm_drain", pcm_drain) ||
        !find_symbol(library, "snd_pcm_close", pcm_close))
        return;
    SndPcmNonblock pcm_nonblock;
    SndPcmRecover pcm_recover;
    find_symbol(library, "snd_pcm_nonblock", pcm_nonblock);
    find_symbol(library, "snd_pcm_recover", pcm_recover);

    // A blocking open waits for a busy device to become free, which could hold the program's
    // exit indefinitely: open without blocking, then block only while writing.
    snd_pcm_t* pcm = nullptr;
    if (pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return;
    if (!pcm_nonblock || pcm_nonblock(pcm, 0) < 0 ||
        pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, sound.channels, sound.rate,
                       1, PLAYBACK_LATENCY_US) < 0) {
        pcm_close(pcm);
        return;
    }
    const std::size_t frame_bytes = 2 * std::size_t(sound.channels);
    const unsigned char* next = sound.samples;
    snd_pcm_uframes_t frames_left = sound.sample_bytes / frame_bytes;
    bool played = true;
    while (frames_left > 0) {
        snd_pcm_sframes_t written = pcm_writei(pcm, next, frames_left);
        if (written < 0) {
            // An underrun (-EPIPE) or a suspended device can be resumed; anything else ends the sound.
            if (pcm_recover && pcm_recover(pcm, int(written), 1) == 0) continue;
            played = false;
            break;
        }
        next += std::size_t(written) * frame_bytes;
        frames_left -= snd_pcm_uframes_t(written);
    }
    if (played) pcm_drain(pcm);
    pcm_close(pcm);
}

} // namespace

void play_notification_sound() {
    if (!corvane_notification_wav || !corvane_notification_wav_end) return;
    PcmSound sound;
    if (!parse_wave(corvane_notification_wav,
                    std::size_t(corvane_notification_wav_end - corvane_notification_wav), sound))
        return;

    const int saved_errno = errno;
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        errno = saved_errno;
        return;
    }
    // ALSA reports a missing card or configuration on standard error by itself; the chime is a
    // nicety and must never print, so its reporter is silenced for the time of playing.
    SndLibErrorSetHandler set_error_handler;
    if (find_symbol(library, "snd_lib_error_set_handler", set_error_handler))
        set_error_handler(ignore_alsa_error);
    play_through_alsa(library, sound);
    if (set_error_handler) set_error_handler(nullptr);
    // libasound stays loaded: it keeps its parsed configuration in globals, and unloading it
    // would leave that memory unreachable (a leak report under the sanitizers) for no gain in a
    // program that is about to end.
    errno = saved_errno;
}
