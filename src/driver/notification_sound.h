// The notification chime played when a run ends (the same WAVE bytes on both platforms).
#pragma once

// Plays the NOTIFICATION sound to its end before returning. Without a sound device or on any
// error nothing is played; never prints anything.
void play_notification_sound();
