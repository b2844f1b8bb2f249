// Windows: the chime is the WAVE resource NOTIFICATION of the executable, played by winmm.
#include "driver/notification_sound.h"

#include <windows.h>

#include <mmsystem.h>

void play_notification_sound() {
    // Synchronous (no SND_ASYNC): the program ends right after, which would cut an async sound.
    // Without an audio device PlaySoundW fails quietly; there is nothing to report.
    PlaySoundW(L"NOTIFICATION", GetModuleHandleW(nullptr), SND_RESOURCE);
}
