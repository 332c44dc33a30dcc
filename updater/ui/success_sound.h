// The short chime the updater plays when a refresh finds the amplifier up to date. The sound
// is built into the program as the resource :/sounds/SuccessWave.wav.
#pragma once

#include <functional>

namespace jx {

// Plays the built-in success sound without blocking; a machine without an audio output plays
// nothing. Call it from the thread that runs the application's events, with the application made.
void PlaySuccessSound();

// Test seam: replaces what PlaySuccessSound does (an empty function restores the real player);
// returns the previous one.
using SoundPlayer = std::function<void()>;
SoundPlayer SetSoundPlayer(SoundPlayer player);

}  // namespace jx
