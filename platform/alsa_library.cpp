// ALSA, loaded when the speaker first sounds.  qx is not linked against
// it, so that a run that never beeps (most, and every `qx --zmodem-*`)
// does not load and bind it at its start.  Here are the entries
// speaker_alsa.cpp calls, each taking its function from the library the
// first time; a call of ALSA that is not here is a link error, and is
// added below as the others are.  Without the library on the machine no
// device opens, and the speaker stays silent as it does without a device.
#ifdef QX_HAVE_ALSA
#include <alsa/asoundlib.h>

#include "platform/late_library.h"

namespace {

void* library() {
  static void* const handle = late_library_open({"libasound.so.2", "libasound.so"});
  return handle;
}

// Only reached once snd_pcm_open has opened a device, so the library is there.
template <typename F>
F* library_entry(const char* name) {
  return reinterpret_cast<F*>(late_library_entry(library(), "ALSA", name));
}

}  // namespace

#define QX_ALSA_ENTRY(ret, name, params, args)               \
  ret name params {                                         \
    static auto* const call = library_entry<decltype(name)>(#name);  \
    return call args;                                       \
  }

extern "C" {

int snd_lib_error_set_handler(snd_lib_error_handler_t handler) {
  if (!library()) return 0;
  static auto* const call = library_entry<decltype(snd_lib_error_set_handler)>("snd_lib_error_set_handler");
  return call(handler);
}

int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
  if (!library()) return -ENOENT;
  static auto* const call = library_entry<decltype(snd_pcm_open)>("snd_pcm_open");
  return call(pcm, name, stream, mode);
}

QX_ALSA_ENTRY(int, snd_pcm_set_params,
              (snd_pcm_t * pcm, snd_pcm_format_t format, snd_pcm_access_t access, unsigned int channels,
               unsigned int rate, int soft_resample, unsigned int latency),
              (pcm, format, access, channels, rate, soft_resample, latency))
QX_ALSA_ENTRY(snd_pcm_sframes_t, snd_pcm_writei, (snd_pcm_t * pcm, const void* buffer, snd_pcm_uframes_t size),
              (pcm, buffer, size))
QX_ALSA_ENTRY(int, snd_pcm_recover, (snd_pcm_t * pcm, int err, int silent), (pcm, err, silent))
QX_ALSA_ENTRY(int, snd_pcm_drop, (snd_pcm_t * pcm), (pcm))
QX_ALSA_ENTRY(int, snd_pcm_close, (snd_pcm_t * pcm), (pcm))

}  // extern "C"
#endif
