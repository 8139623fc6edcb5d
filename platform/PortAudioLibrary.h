#pragma once

#include <portaudio.h>

#include "platform/SharedLibrary.h"

namespace Folionix {

// PortAudio's functions the player and the capture call, opened by
// StartPortAudio.
#define FOLIONIX_PORTAUDIO_FUNCTIONS(F)                                                                         \
    F(Pa_Initialize) F(Pa_GetErrorText) F(Pa_GetDefaultInputDevice) F(Pa_GetDefaultOutputDevice)              \
    F(Pa_GetDeviceInfo) F(Pa_OpenStream) F(Pa_StartStream) F(Pa_StopStream) F(Pa_AbortStream) F(Pa_CloseStream) \
    F(Pa_SetStreamFinishedCallback)

struct PortAudioFunctions {
    FOLIONIX_PORTAUDIO_FUNCTIONS(FOLIONIX_LIBRARY_FUNCTION)
    void Resolve(const SharedLibrary& library) { FOLIONIX_PORTAUDIO_FUNCTIONS(FOLIONIX_RESOLVE_LIBRARY_FUNCTION) }
};

// Starts PortAudio once for the process and answers its functions; throws
// AudioDeviceError with the given message ("no audio output", "no audio
// input") and the reason when PortAudio cannot be loaded or started.
const PortAudioFunctions& StartPortAudio(const char* failureMessage);

}  // namespace Folionix
